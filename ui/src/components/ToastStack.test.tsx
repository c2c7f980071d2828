import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, test } from "vitest";
import { useToastStore } from "../stores/useToastStore";
import { ToastStack } from "./ToastStack";

beforeEach(() => useToastStore.setState({ toasts: [] }));

test("renders nothing while empty; the X removes a toast at once", () => {
  const { container } = render(<ToastStack />);
  expect(container.innerHTML).toBe("");
  act(() => {
    useToastStore.getState().addToast("Star Miner installed", "success");
    useToastStore.getState().addToast("Download failed", "error");
  });
  expect(screen.getAllByRole("status").map((t) => t.textContent)).toEqual([
    "Star Miner installed",
    "Download failed",
  ]);
  expect(screen.getAllByRole("status")[1].querySelector(".bg-red-400")).toBeTruthy();
  fireEvent.click(screen.getAllByRole("button", { name: "Dismiss" })[0]);
  expect(screen.getAllByRole("status").map((t) => t.textContent)).toEqual(["Download failed"]);
});
