import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { gridColumns, VirtualProjectList } from "./ProjectListLayout";

test.each([
  [639, 1],
  [640, 2],
  [1023, 2],
  [1024, 3],
  [1279, 3],
  [1280, 4],
])("a window %i px wide has %i grid columns", (width, columns) => {
  expect(gridColumns(width)).toBe(columns);
});

// A content area 800 px high whose rows are each 288 px high (layout that the test environment
// lacks).
beforeEach(() => {
  Object.assign(window, { innerWidth: 1280, innerHeight: 800 });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.tagName === "MAIN" ? 800 : 0;
  });
  // The list starts at the top of the content, so it moves up as the content scrolls.
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const main = this.closest("main");
    const top = this === main || !main ? 0 : -main.scrollTop;
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top } as DOMRect;
  });
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.hasAttribute("data-index") ? 288 : 0;
  });
});
afterEach(() => vi.restoreAllMocks());

const shown = () => screen.queryAllByTestId("item").map((item) => Number(item.textContent));

test("of 10,000 projects only the rows in and just beyond the view are drawn, also after scrolling", () => {
  const { container } = render(
    <main>
      <VirtualProjectList
        viewMode="grid"
        count={10_000}
        renderItem={(index) => (
          <div key={index} data-testid="item">
            {index}
          </div>
        )}
      />
    </main>,
  );
  const first = shown();
  expect(first[0]).toBe(0);
  expect(first.length).toBeGreaterThanOrEqual(12); // at least the three rows in view, 4 apiece
  expect(first.length).toBeLessThanOrEqual(40);
  // The list keeps the height of all 2,500 rows, so the scroll bar tells the truth.
  const list = container.querySelector("main > div") as HTMLElement;
  expect(parseFloat(list.style.height)).toBe(2500 * 288 + 2499 * 20);

  const main = container.querySelector("main")!;
  Object.defineProperty(main, "scrollTop", { configurable: true, value: 1000 * 308 });
  act(() => void fireEvent.scroll(main));
  const later = shown();
  expect(later).toContain(4000); // row 1000, 4 columns
  expect(later).not.toContain(0);
  expect(later.length).toBeLessThanOrEqual(40);
});

test("the list view draws one project per row", () => {
  render(
    <main>
      <VirtualProjectList
        viewMode="list"
        count={500}
        renderItem={(index) => (
          <div key={index} data-testid="item">
            {index}
          </div>
        )}
      />
    </main>,
  );
  const items = shown();
  expect(items.slice(0, 3)).toEqual([0, 1, 2]);
  expect(items.length).toBeLessThan(20);
});
