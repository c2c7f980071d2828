import { describe, expect, test } from "vitest";
import { formatBytes, formatPlayTime, formatRelativeDate, formatSpeed } from "./format";

describe("sizes and speeds", () => {
  test.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1 MB"],
    [5 * 1024 ** 3, "5 GB"],
    [2048 * 1024 ** 3, "2048 GB"],
  ])("%d bytes read %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  test.each([
    [0, "0 B/s"],
    [2_621_440, "2.5 MB/s"],
  ])("%d bytes per second read %s", (speed, text) => expect(formatSpeed(speed)).toBe(text));
});

test.each([
  [0, "Never"],
  [59, "< 1m"],
  [60, "1m"],
  [3599, "59m"],
  [3600, "1h 0m"],
  [3 * 3600 + 25 * 60 + 10, "3h 25m"],
])("%d seconds of play read %s", (seconds, text) => expect(formatPlayTime(seconds)).toBe(text));

describe("relative dates", () => {
  const now = Date.parse("2026-03-31T12:00:00.000Z");
  const before = (ms: number) => new Date(now - ms).toISOString();
  const minute = 60_000;
  const hour = 60 * minute;
  const day = 24 * hour;

  test.each([
    [before(59_000), "Just now"],
    [before(-5 * minute), "Just now"],
    [before(minute), "1 minute ago"],
    [before(59 * minute), "59 minutes ago"],
    [before(hour), "1 hour ago"],
    [before(day - 1), "23 hours ago"],
    [before(day), "1 day ago"],
    [before(29 * day), "29 days ago"],
    [before(30 * day), "Mar 1, 2026"],
  ])("%s reads %s", (date, text) => expect(formatRelativeDate(date, now)).toBe(text));
});

describe("values that cannot be read show N/A", () => {
  const unreadable = [undefined, null, "12", Number.NaN, Infinity, -1, { length: 3 }];
  test.each(unreadable)("sizes, speeds and play time of %s", (value) => {
    expect(formatBytes(value as never)).toBe("N/A");
    expect(formatSpeed(value as never)).toBe("N/A");
    expect(formatPlayTime(value as never)).toBe("N/A");
  });

  test.each([undefined, "", "yesterday", 42, { toString: () => "2026-01-01" }])("the date %s", (value) =>
    expect(formatRelativeDate(value as never)).toBe("N/A"),
  );
});
