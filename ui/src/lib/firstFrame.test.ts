import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { startAfterFirstFrame } from "./firstFrame";

let frames: FrameRequestCallback[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});
const drawFrame = () => frames.splice(0).forEach((callback) => callback(performance.now()));

test("loads once a second frame follows the first, in a task after it, and only once", async () => {
  const load = vi.fn(async () => {});
  startAfterFirstFrame(load, 400);
  await vi.advanceTimersByTimeAsync(50);
  expect(load).not.toHaveBeenCalled();
  drawFrame();
  await vi.advanceTimersByTimeAsync(0);
  expect(load).not.toHaveBeenCalled(); // the first frame may not be on the screen yet
  drawFrame();
  expect(load).not.toHaveBeenCalled(); // not inside the frame's callback
  await vi.advanceTimersByTimeAsync(0);
  expect(load).toHaveBeenCalledOnce();
  await vi.advanceTimersByTimeAsync(1000);
  expect(load).toHaveBeenCalledOnce();
});

test("loads after the fallback when no frame comes, and not again at a late frame", async () => {
  const load = vi.fn(async () => {});
  startAfterFirstFrame(load, 400);
  await vi.advanceTimersByTimeAsync(399);
  expect(load).not.toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(1);
  expect(load).toHaveBeenCalledOnce();
  drawFrame();
  drawFrame();
  await vi.advanceTimersByTimeAsync(10);
  expect(load).toHaveBeenCalledOnce();
});

test("a failed load goes to the console", async () => {
  const logged = vi.spyOn(console, "error").mockImplementation(() => {});
  startAfterFirstFrame(() => Promise.reject(new Error("gone")), 10);
  await vi.advanceTimersByTimeAsync(10);
  expect(logged).toHaveBeenCalledWith("The page failed to load:", expect.any(Error));
  logged.mockRestore();
});
