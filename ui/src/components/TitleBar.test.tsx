import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useNavigationStore } from "../stores/useNavigationStore";
import { useProjectsStore } from "../stores/useProjectsStore";
import { TitleBar } from "./TitleBar";

const calls: { cmd: string; payload: unknown }[] = [];
beforeEach(() => {
  calls.length = 0;
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage: async (message) => {
          calls.push(message);
          throw new Error("window operations fail here");
        },
      },
    },
  };
  useProjectsStore.setState({ projects: [] });
});
afterEach(() => delete window.webkit);

const titleText = () => screen.getByTestId("title-bar-left").textContent;

test.each([
  ["library", null, "Library"],
  ["downloads", null, "Downloads"],
  ["project-detail", "star-miner", "star-miner"],
  ["project-detail", null, "Library"],
  ["somewhere", null, "Library"],
])("on %s (slug %s) the bar reads Orvik — %s", (page, slug, title) => {
  useNavigationStore.setState({ currentPage: page, selectedProjectSlug: slug });
  render(<TitleBar />);
  expect(titleText()).toBe(`Orvik—${title}`);
});

test("on a project's page the title follows the catalogue once it has the project", () => {
  useNavigationStore.setState({ currentPage: "project-detail", selectedProjectSlug: "star-miner" });
  render(<TitleBar />);
  expect(titleText()).toBe("Orvik—star-miner");
  act(() =>
    useProjectsStore.setState({
      projects: [
        {
          id: 1,
          slug: "star-miner",
          name: "Star Miner",
          category: "game",
          updatedAt: "2026-01-01T00:00:00Z",
        },
      ],
    }),
  );
  expect(titleText()).toBe("Orvik—Star Miner");
});

test("only the bar and its left group carry the drag-region marker", () => {
  render(<TitleBar />);
  const marked = [...document.querySelectorAll("[data-orvik-drag-region]")];
  expect(marked).toEqual([screen.getByTestId("title-bar"), screen.getByTestId("title-bar-left")]);
});

test.each([
  ["the label the framework gave the page", "side", { label: "side" }],
  ["no label: the calling page's own window", undefined, {}],
])("the window buttons address %s and ignore failures", async (_case, label, payload) => {
  Object.defineProperty(window, "__ORVIK_WINDOW_LABEL__", { value: label, configurable: true });
  render(<TitleBar />);
  for (const name of ["Minimize", "Maximize", "Close"]) fireEvent.click(screen.getByRole("button", { name }));
  await vi.waitFor(() => expect(calls).toHaveLength(3));
  expect(calls).toEqual([
    { cmd: "window.minimize", payload },
    { cmd: "window.toggle_maximize", payload },
    { cmd: "window.close", payload },
  ]);
  delete (window as { __ORVIK_WINDOW_LABEL__?: string }).__ORVIK_WINDOW_LABEL__;
});
