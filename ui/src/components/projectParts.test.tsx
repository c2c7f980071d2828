import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { CatalogProject } from "../stores/useProjectsStore";
import { FakeImage } from "../test/fakeImage";
import { ProjectCover } from "./projectParts";

beforeEach(() => vi.stubGlobal("Image", FakeImage));
afterEach(() => vi.unstubAllGlobals());

const project = (coverImageUrl: string): CatalogProject =>
  ({ id: 1, slug: "demo", name: "Demo", category: "game", coverImageUrl, updatedAt: "" }) as CatalogProject;

test.each([
  ["a cover that fits", "/covers/320x176.png", true],
  ["a cover too large to decode", "/covers/16000x16000.png", false],
  ["a cover that does not load", "/covers/broken.png", false],
])("%s: shown %s, the placeholder otherwise", async (_case, url, shown) => {
  const { container } = render(
    <ProjectCover project={project(url)} placeholder="red" iconSize={28} iconClassName="" />,
  );
  // The placeholder holds the place while the cover's size is read.
  expect(screen.getByTestId("cover-placeholder")).toBeTruthy();
  if (shown)
    await waitFor(() => expect(container.querySelector("img")?.getAttribute("src")).toMatch(/320x176/));
  else {
    await new Promise((r) => setTimeout(r, 10));
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByTestId("cover-placeholder")).toBeTruthy();
  }
});
