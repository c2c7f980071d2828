import { afterEach, describe, expect, test, vi } from "vitest";
import {
  decodeProject,
  decodeProjectAnswer,
  decodeProjectList,
  decodeSignIn,
  decodeUser,
  errorMessage,
} from "./decode";

const good = {
  id: 3,
  slug: "nebula-drift",
  name: "Nebula Drift",
  description: "A drift",
  category: "game",
  coverImageUrl: "/covers/nebula-drift.svg",
  updatedAt: "2026-01-01T00:00:00Z",
};

afterEach(() => vi.restoreAllMocks());

describe("a catalogue project", () => {
  test("a well-formed project reads as sent", () => {
    expect(decodeProject(good)).toEqual({ ok: true, value: good });
  });

  // Each field of the wrong type takes the view's fallback; the project stays.
  test.each([
    ["name", null, { name: "" }],
    ["name", 42, { name: "" }],
    ["description", 7, { description: undefined }],
    ["category", { en: "game" }, { category: "" }],
    ["category", null, { category: "" }],
    ["updatedAt", undefined, { updatedAt: "" }],
    ["coverImageUrl", ["/a.png"], { coverImageUrl: undefined }],
    ["id", { nested: true }, { id: undefined }],
  ])("%s of %j reads as %j", (field, value, expected) => {
    const decoded = decodeProject({ ...good, [field]: value });
    const fallback = Object.fromEntries(
      Object.entries({ ...good, ...expected }).filter(([key, v]) => v !== undefined || key === "id"),
    );
    expect(decoded).toEqual({ ok: true, value: fallback });
  });

  // A cover is appended to the base address: only a path from the server's root may be.
  test.each(["@evil.test/x.png", "//evil.test/x.png", "https://evil.test/x.png", "covers/x.png"])(
    "the cover %s is not used",
    (coverImageUrl) => {
      const decoded = decodeProject({ ...good, coverImageUrl });
      expect(decoded.ok && decoded.value.coverImageUrl).toBeUndefined();
    },
  );

  test.each([
    ["no slug", { ...good, slug: undefined }],
    ["a number as slug", { ...good, slug: 12 }],
    ["an empty slug", { ...good, slug: "" }],
    ["a slug with a separator", { ...good, slug: "../x" }],
    ["the parent folder", { ...good, slug: ".." }],
    ["a control character", { ...good, slug: "a\nb" }],
    ["null", null],
    ["a list", [good]],
  ])("%s cannot be read", (_, raw) => expect(decodeProject(raw).ok).toBe(false));

  test.each(["constructor", "__proto__", "toString", "hasOwnProperty"])(
    "the slug %s is a slug like any other",
    (slug) => {
      const decoded = decodeProject(JSON.parse(JSON.stringify({ ...good, slug })));
      expect(decoded).toMatchObject({ ok: true, value: { slug } });
    },
  );

  test("direction overrides are taken out of texts, and long texts are cut", () => {
    const decoded = decodeProject({ ...good, name: "\u202Etfird aluben", description: "x".repeat(200_000) });
    expect(decoded.ok && decoded.value.name).toBe("tfird aluben");
    expect(decoded.ok && decoded.value.description).toHaveLength(100_000);
  });
});

describe("the catalogue answer", () => {
  test("unreadable entries and repeated slugs are left out with one console line", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const list = decodeProjectList({
      projects: [good, null, { ...good, slug: 5 }, { ...good, name: "again" }, { ...good, slug: "b" }],
    });
    expect(list?.map((p) => p.slug)).toEqual(["nebula-drift", "b"]);
    expect(warn).toHaveBeenCalledOnce();
    expect(String(warn.mock.calls[0])).toMatch(/Left out 3 unreadable projects/);
  });

  test.each([null, [], { projects: null }, { projects: { 0: good } }, "text"])("%j holds no list", (data) =>
    expect(decodeProjectList(data)).toBeNull(),
  );
});

describe("the project answer", () => {
  test("a full answer", () => {
    const answer = decodeProjectAnswer({
      project: good,
      latestVersion: { version: "1.2", changelog: "Fixes", totalSize: 2048 },
    });
    expect(answer).toEqual({
      project: good,
      latestVersion: { version: "1.2", changelog: "Fixes", totalSize: 2048 },
    });
  });

  test.each([
    ["a changelog that is an object", { version: "1", changelog: { a: 1 }, totalSize: 1 }, { changelog: "" }],
    ["a missing total size", { version: "1", changelog: "" }, { totalSize: null }],
    ["a negative total size", { version: "1", changelog: "", totalSize: -5 }, { totalSize: null }],
    ["a total size that is a text", { version: "1", changelog: "", totalSize: "10" }, { totalSize: null }],
  ])("%s takes its fallback", (_, latestVersion, expected) => {
    expect(decodeProjectAnswer({ project: good, latestVersion })?.latestVersion).toMatchObject(expected);
  });

  test.each([
    ["missing", undefined],
    ["null", null],
    ["a version that is an object", { version: { major: 1 }, changelog: "" }],
    ["a version with a separator", { version: "1/../2", changelog: "" }],
  ])("a latest version that is %s counts as none", (_, latestVersion) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(decodeProjectAnswer({ project: good, latestVersion })?.latestVersion).toBeNull();
  });

  test.each([null, {}, { project: null }, { project: { name: "no slug" } }])("%j is no answer", (data) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(decodeProjectAnswer(data)).toBeNull();
  });
});

describe("the user and the sign-in answer", () => {
  test("the user is kept whole; shown fields of the wrong type are left out", () => {
    const huge = { length: 150_000_000 };
    expect(decodeUser({ id: 7, username: huge, email: "a@b.c", role: 3, plan: "pro" })).toEqual({
      id: 7,
      email: "a@b.c",
      plan: "pro",
    });
    expect(decodeUser("demo")).toBeNull();
  });

  test.each([
    ["a full answer", { accessToken: "a", refreshToken: "r", user: { id: 1 } }, true],
    ["no user", { accessToken: "a", refreshToken: "r" }, true],
    ["no refresh token", { accessToken: "a", user: {} }, false],
    ["a token that is a number", { accessToken: 1, refreshToken: "r" }, false],
    ["an empty token", { accessToken: "", refreshToken: "r" }, false],
    ["a list", [], false],
  ])("%s: readable %s", (_, data, readable) => expect(decodeSignIn(data) !== null).toBe(readable));

  test.each([
    [{ message: "Invalid email or password" }, "Invalid email or password"],
    [{ message: "" }, "Login failed"],
    [{ message: { text: "x" } }, "Login failed"],
    [null, "Login failed"],
  ])("the error answer %j says %s", (data, text) => expect(errorMessage(data, "Login failed")).toBe(text));
});
