import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useToastStore } from "./useToastStore";

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState({ toasts: [] });
});
afterEach(() => vi.useRealTimers());

const messages = () => useToastStore.getState().toasts.map((t) => t.message);

test("a fourth toast drops the oldest; type defaults to info; ids are short base-36 texts", () => {
  const { addToast } = useToastStore.getState();
  addToast("one", "success");
  addToast("two", "error");
  addToast("three");
  addToast("four");
  expect(messages()).toEqual(["two", "three", "four"]);
  const toasts = useToastStore.getState().toasts;
  expect(toasts.map((t) => t.type)).toEqual(["error", "info", "info"]);
  for (const { id } of toasts) expect(id).toMatch(/^[0-9a-z]{1,8}$/);
});

test("each toast goes 4000 ms after it was added, whatever happened to the others", () => {
  const { addToast, removeToast } = useToastStore.getState();
  addToast("first");
  vi.advanceTimersByTime(1000);
  addToast("second");
  addToast("third");
  removeToast(useToastStore.getState().toasts[1].id);
  vi.advanceTimersByTime(2999);
  expect(messages()).toEqual(["first", "third"]);
  vi.advanceTimersByTime(1);
  expect(messages()).toEqual(["third"]);
  vi.advanceTimersByTime(999);
  expect(messages()).toEqual(["third"]);
  vi.advanceTimersByTime(1);
  expect(messages()).toEqual([]);
});

test("removing an id that is gone changes nothing", () => {
  useToastStore.getState().addToast("kept");
  const before = useToastStore.getState().toasts;
  useToastStore.getState().removeToast("missing");
  expect(useToastStore.getState().toasts).toBe(before);
});
