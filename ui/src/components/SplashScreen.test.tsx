import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { SplashScreen } from "./SplashScreen";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test("fades after 1200 ms and reports done at 1600 ms", () => {
  const onDone = vi.fn();
  render(<SplashScreen onDone={onDone} />);
  expect(screen.getByText("Loading...")).toBeTruthy();
  act(() => vi.advanceTimersByTime(1199));
  expect(screen.getByTestId("splash").className).toContain("opacity-100");
  act(() => vi.advanceTimersByTime(1));
  expect(screen.getByTestId("splash").className).toContain("opacity-0");
  act(() => vi.advanceTimersByTime(399));
  expect(onDone).not.toHaveBeenCalled();
  act(() => vi.advanceTimersByTime(1));
  expect(onDone).toHaveBeenCalledOnce();
});
