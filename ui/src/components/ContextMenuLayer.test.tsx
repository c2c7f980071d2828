import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { attachKeyboardListeners } from "../lib/keyboard";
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

test.each([
  ["flipped past the left edge", 150, 10, { left: 0, top: 10 }],
  ["flipped past the top edge", 10, 100, { left: 10, top: 0 }],
])("a 200 x 150 menu %s stays inside a 250 x 200 window", (_case, x, y, expected) => {
  expect(placeMenu(x, y, 200, 150, { width: 250, height: 200 })).toEqual(expected);
});

describe("the layer", () => {
  const refresh = vi.fn();
  const remove = vi.fn();

  beforeEach(() => {
    // The layout size, which the opening animation's scale does not change.
    vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(200);
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(150);
    Object.assign(window, { innerWidth: 1200, innerHeight: 800 });
    useContextMenuStore.setState({ isOpen: false, x: 0, y: 0, items: [] });
    detachKeys = attachKeyboardListeners(document);
    render(
      <>
        <button type="button">opener</button>
        <ContextMenuLayer />
      </>,
    );
  });
  afterEach(() => {
    detachKeys();
    vi.restoreAllMocks();
  });
  let detachKeys: () => void;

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

  test("takes focus; arrows, Home and End walk the enabled entries; Escape gives focus back", () => {
    const opener = screen.getByText("opener");
    opener.focus();
    openAt(10, 20);
    const focused = () => document.activeElement?.textContent;
    expect(focused()).toBe("Refresh");
    const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
    press("ArrowDown");
    expect(focused()).toBe("Uninstall");
    press("ArrowDown"); // past the disabled Play, round to the top
    expect(focused()).toBe("Refresh");
    press("ArrowUp");
    expect(focused()).toBe("Uninstall");
    press("Home");
    expect(focused()).toBe("Refresh");
    press("End");
    expect(focused()).toBe("Uninstall");
    press("Escape");
    expect(useContextMenuStore.getState().isOpen).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  test("Tab closes it and gives focus back", () => {
    const opener = screen.getByText("opener");
    opener.focus();
    openAt(10, 20);
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(useContextMenuStore.getState().isOpen).toBe(false);
    expect(document.activeElement).toBe(opener);
  });
});
