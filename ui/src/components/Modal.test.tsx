import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, expect, test } from "vitest";
import { attachKeyboardListeners } from "../lib/keyboard";
import { useContextMenuStore } from "../stores/useContextMenuStore";
import { useNavigationStore } from "../stores/useNavigationStore";
import { ContextMenuLayer } from "./ContextMenuLayer";
import { DialogActions, Modal } from "./Modal";

function Opener() {
  const [open, setOpen] = useState(false);
  return (
    <div className="animate-fade-in" data-testid="page">
      <button type="button" onClick={() => setOpen(true)}>
        Open dialog
      </button>
      <Modal open={open} onClose={() => setOpen(false)} title="Install demo">
        <input aria-label="Location" />
        <DialogActions
          onCancel={() => setOpen(false)}
          confirmLabel="Install"
          confirmClassName=""
          onConfirm={() => setOpen(false)}
        />
      </Modal>
    </div>
  );
}

let detach: () => void;
beforeEach(() => {
  detach = attachKeyboardListeners(document);
  useNavigationStore.setState({ currentPage: "project-detail", selectedProjectSlug: "demo" });
  useContextMenuStore.setState({ isOpen: false, x: 0, y: 0, items: [] });
  render(
    <>
      <Opener />
      <ContextMenuLayer />
    </>,
  );
});
afterEach(() => detach());

const dialog = () => screen.queryByRole("dialog", { name: "Install demo" });
const press = (key: string, shiftKey = false) =>
  fireEvent.keyDown(document.activeElement!, { key, shiftKey });
const openDialog = () => {
  const opener = screen.getByText("Open dialog");
  opener.focus();
  fireEvent.click(opener);
  return opener;
};

test("renders at the end of the body, outside the animated page", () => {
  openDialog();
  expect(screen.getByTestId("page").contains(dialog())).toBe(false);
  expect(document.body.lastElementChild?.contains(dialog())).toBe(true);
});

test("focus moves in to Cancel, Tab wraps inside both ways, and closing gives focus back", () => {
  const opener = openDialog();
  expect(document.activeElement?.textContent).toBe("Cancel");
  press("Tab"); // a real Tab moves on by itself; the trap acts only at the ends
  act(() => screen.getByRole("button", { name: "Install" }).focus());
  press("Tab");
  expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
  press("Tab", true);
  expect(document.activeElement).toBe(screen.getByRole("button", { name: "Install" }));
  // Focus sent behind the backdrop comes back inside.
  act(() => opener.focus());
  expect(dialog()!.contains(document.activeElement)).toBe(true);
  fireEvent.click(screen.getByText("Cancel"));
  expect(dialog()).toBeNull();
  expect(document.activeElement).toBe(opener);
});

test("Escape closes the topmost menu, then the dialog, and only then leaves the page", () => {
  const opener = openDialog();
  act(() => useContextMenuStore.getState().open(10, 10, [{ label: "Refresh", onClick: () => {} }]));
  expect(document.activeElement?.textContent).toBe("Refresh");
  press("Escape");
  expect(useContextMenuStore.getState().isOpen).toBe(false);
  expect(dialog()).not.toBeNull();
  expect(document.activeElement?.textContent).toBe("Cancel");
  press("Escape");
  expect(dialog()).toBeNull();
  expect(document.activeElement).toBe(opener);
  expect(useNavigationStore.getState().currentPage).toBe("project-detail");
  press("Escape");
  expect(useNavigationStore.getState().currentPage).toBe("library");
});
