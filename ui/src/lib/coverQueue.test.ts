import { expect, test } from "vitest";
import { deferred } from "../test/fakeBridge";
import { createCoverQueue, fitsCoverBound, MAX_COVER_PIXELS, type CoverProbe } from "./coverQueue";

/** A probe whose loads the test finishes one by one. */
function manualProbe() {
  const loads = new Map<string, ReturnType<typeof deferred<{ width: number; height: number }>>>();
  const probe: CoverProbe = (url, abort) => {
    const load = deferred<{ width: number; height: number }>();
    abort.addEventListener("abort", () => load.reject(new Error("aborted")));
    loads.set(url, load);
    return load.promise;
  };
  return { probe, loads };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

test.each([
  ["a cover of 320 x 176", 320, 176, true],
  ["a cover at the bound", MAX_COVER_PIXELS, 1, true],
  ["a cover one pixel past it", MAX_COVER_PIXELS + 1, 1, false],
  ["a 16,000 x 16,000 cover", 16_000, 16_000, false],
  ["a drawing without a size of its own", 0, 0, true],
])("%s may be shown: %s", (_case, width, height, fits) => {
  expect(fitsCoverBound(width, height)).toBe(fits);
});

test("only a few covers load at once; the next starts when one ends, skipping those given up", async () => {
  const { probe, loads } = manualProbe();
  const queue = createCoverQueue(2, probe);
  const signals = Array.from({ length: 4 }, () => new AbortController());
  const results = ["a", "b", "c", "d"].map((url, i) => queue.load(url, signals[i].signal));
  await settle();
  expect([...loads.keys()]).toEqual(["a", "b"]);

  signals[2].abort(); // scrolled away while waiting: never loads
  loads.get("a")!.resolve({ width: 320, height: 176 });
  await settle();
  expect([...loads.keys()]).toEqual(["a", "b", "d"]);

  loads.get("b")!.reject(new Error("404"));
  loads.get("d")!.resolve({ width: 16_000, height: 16_000 });
  expect(await Promise.all(results)).toEqual(["ok", "failed", undefined, "too-large"]);
});

test("a cover given up while it loads frees its place and answers nothing", async () => {
  const { probe, loads } = manualProbe();
  const queue = createCoverQueue(1, probe);
  const first = new AbortController();
  const given = queue.load("a", first.signal);
  const next = queue.load("b", new AbortController().signal);
  await settle();
  first.abort();
  expect(await given).toBeUndefined();
  await settle();
  expect([...loads.keys()]).toEqual(["a", "b"]);
  loads.get("b")!.resolve({ width: 1, height: 1 });
  expect(await next).toBe("ok");
});
