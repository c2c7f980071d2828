import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { useContextMenuStore } from "../stores/useContextMenuStore";
import { ContextMenuLayer, placeMenu } from "./ContextMenuLayer";

const viewport = { width: 1200, height: 800 };

test.each([
  ["in the open", 100, 100, { left: 100, top: 100 }],
  ["near the right edge", 1100, 100, { left: 900, top: 100 }],
  ["near the bottom edge", 100, 700, { left: 100, top: 550 }],
  ["in the bottom right corner", 1150, 790, { left: 950, top: 640 }],
  ["exactly fitting", 1000, 650, { left: 1000, top: 650 }],
])("a 200 x 150 menu opened %s goes to %o", (_case, x, y, expected) => {
  expect(placeMenu(x, y, 200, 150, viewport)).toEqual(expected);
});

describe("the layer", () => {
  const refresh = vi.fn();
  const remove = vi.fn();

  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      width: 200,
      height: 150,
    } as DOMRect);
    Object.assign(window, { innerWidth: 1200, innerHeight: 800 });
    useContextMenuStore.setState({ isOpen: false, x: 0, y: 0, items: [] });
    render(<ContextMenuLayer />);
  });
  afterEach(() => vi.restoreAllMocks());

  const openAt = (x: number, y: number) =>
    act(() =>
      useContextMenuStore.getState().open(x, y, [
        { label: "Refresh", onClick: refresh },
        { label: "", onClick: () => {}, divider: true },
        { label: "Uninstall", onClick: remove, danger: true },
        { label: "Play", onClick: remove, disabled: true },
      ]),
    );

  test("renders nothing while closed, and the entries in order when open", () => {
    expect(screen.queryByRole("menu")).toBeNull();
    openAt(10, 20);
    expect(screen.getAllByRole("menuitem").map((b) => b.textContent)).toEqual([
      "Refresh",
      "Uninstall",
      "Play",
    ]);
    expect(screen.getByRole("separator")).toBeTruthy();
    expect(screen.getByRole("menu").style).toMatchObject({ left: "10px", top: "20px" });
  });

  test("flips to the left of and above the pointer near the edges, measured again on each opening", () => {
    openAt(1100, 700);
    expect(screen.getByRole("menu").style).toMatchObject({ left: "900px", top: "550px" });
    act(() => useContextMenuStore.getState().close());
    openAt(50, 60);
    expect(screen.getByRole("menu").style).toMatchObject({ left: "50px", top: "60px" });
  });

  test("an entry runs its action, then closes; a disabled one cannot be clicked", () => {
    openAt(10, 20);
    fireEvent.click(screen.getByText("Play"));
    expect(remove).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("Refresh"));
    expect(refresh).toHaveBeenCalledOnce();
    expect(useContextMenuStore.getState().isOpen).toBe(false);
  });

  test("a press outside or Escape closes it; a press inside does not", () => {
    openAt(10, 20);
    fireEvent.mouseDown(screen.getByRole("menu"));
    expect(useContextMenuStore.getState().isOpen).toBe(true);
    fireEvent.mouseDown(document.body);
    expect(useContextMenuStore.getState().isOpen).toBe(false);
    openAt(10, 20);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(useContextMenuStore.getState().isOpen).toBe(false);
    expect(useContextMenuStore.getState()).toMatchObject({ x: 10, y: 20 });
  });
});
