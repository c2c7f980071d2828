import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { attachKeyboardListeners } from "../lib/keyboard";
import { useAuthStore } from "../stores/useAuthStore";
import { useNavigationStore } from "../stores/useNavigationStore";
import { avatarLetter, Sidebar } from "./Sidebar";

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  useNavigationStore.setState({ currentPage: "library", selectedProjectSlug: null });
});

test.each([
  ["demo", "D"],
  ["élodie", "É"],
  ["", "?"],
  [undefined, "?"],
])("the avatar of %s shows %s", (name, letter) => expect(avatarLetter(name)).toBe(letter));

const lit = () => screen.getAllByRole("button").filter((b) => b.getAttribute("aria-current") === "page");

test("entries navigate without a slug, and Library stays lit on a project's page", () => {
  useNavigationStore.setState({ currentPage: "project-detail", selectedProjectSlug: "star-miner" });
  render(<Sidebar />);
  expect(lit().map((b) => b.getAttribute("aria-label"))).toEqual(["Library"]);
  fireEvent.click(screen.getByRole("button", { name: "Downloads" }));
  expect(useNavigationStore.getState()).toMatchObject({
    currentPage: "downloads",
    selectedProjectSlug: null,
  });
  expect(lit().map((b) => b.getAttribute("aria-label"))).toEqual(["Downloads"]);
  fireEvent.click(screen.getByRole("button", { name: "Orvik" }));
  expect(useNavigationStore.getState().currentPage).toBe("library");
});

test("an unknown page lights no entry", () => {
  useNavigationStore.setState({ currentPage: "nowhere" });
  render(<Sidebar />);
  expect(lit()).toEqual([]);
});

test("an entry's tooltip sits 12 px right of and 8 px above where the pointer entered", () => {
  render(<Sidebar />);
  fireEvent.mouseEnter(screen.getByRole("button", { name: "Store" }), { clientX: 30, clientY: 140 });
  const tooltip = screen.getByRole("tooltip");
  expect(tooltip.textContent).toBe("Store");
  expect(tooltip.style).toMatchObject({ left: "42px", top: "132px" });
  fireEvent.mouseLeave(screen.getByRole("button", { name: "Store" }));
  expect(screen.queryByRole("tooltip")).toBeNull();
});

test("without a user name the pop-up shows User and user; Logout closes it and signs out", () => {
  useAuthStore.setState({ user: { id: 1 }, isAuthenticated: true });
  render(<Sidebar />);
  const avatar = screen.getByRole("button", { name: "Profile" });
  expect(avatar.textContent).toBe("?");
  fireEvent.click(avatar);
  expect(screen.getByText("User")).toBeTruthy();
  expect(screen.getByText("user")).toBeTruthy();
  fireEvent.click(screen.getByTestId("profile-backdrop"));
  expect(screen.queryByText("Logout")).toBeNull();

  fireEvent.click(avatar);
  fireEvent.click(screen.getByText("Logout"));
  expect(screen.queryByText("Logout")).toBeNull();
  expect(useAuthStore.getState().isAuthenticated).toBe(false);
});

test("the pop-up shows the user's name and role", () => {
  useAuthStore.setState({ user: { id: 1, username: "demo", role: "developer" }, isAuthenticated: true });
  render(<Sidebar />);
  fireEvent.click(screen.getByRole("button", { name: "Profile" }));
  expect(screen.getByRole("button", { name: "Profile" }).textContent).toBe("D");
  expect(screen.getByText("demo")).toBeTruthy();
  expect(screen.getByText("developer")).toBeTruthy();
});

test("Escape closes the pop-up before anything else and gives focus back to the avatar", () => {
  const detach = attachKeyboardListeners(document);
  useNavigationStore.setState({ currentPage: "project-detail", selectedProjectSlug: "demo" });
  useAuthStore.setState({ user: { id: 1, username: "demo" }, isAuthenticated: true });
  render(<Sidebar />);
  const avatar = screen.getByRole("button", { name: "Profile" });
  avatar.focus();
  fireEvent.click(avatar);
  expect(document.activeElement?.textContent).toBe("Logout");
  fireEvent.keyDown(document.activeElement!, { key: "Escape" });
  expect(screen.queryByText("Logout")).toBeNull();
  expect(document.activeElement).toBe(avatar);
  expect(useNavigationStore.getState().currentPage).toBe("project-detail");
  fireEvent.keyDown(avatar, { key: "Escape" });
  expect(useNavigationStore.getState().currentPage).toBe("library");
  detach();
});
