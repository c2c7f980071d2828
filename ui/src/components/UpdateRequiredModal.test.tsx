import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { deferred, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { attachKeyboardListeners } from "../lib/keyboard";
import { useUpdaterStore } from "../stores/useUpdaterStore";
import { TitleBar } from "./TitleBar";
import { UpdateRequiredModal } from "./UpdateRequiredModal";

let bridge: FakeBridge;

function offer(fields: { version?: string; body?: string | null } = {}) {
  return {
    rid: 7,
    currentVersion: "0.0.8",
    version: fields.version ?? "0.0.9",
    date: "2026-01-01T00:00:00Z",
    body: fields.body === undefined ? "Faster downloads" : fields.body,
    rawJson: {},
  };
}

const initialState = useUpdaterStore.getState();

beforeEach(() => {
  bridge = installFakeBridge();
  useUpdaterStore.setState(initialState, true);
});
afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function offered(fields?: Parameters<typeof offer>[0]) {
  bridge.handle("updater.check", () => offer(fields));
  await act(() => useUpdaterStore.getState().checkForUpdate());
}

const progressText = () => screen.getByText(/^\d+%$/).textContent;
const tick = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("the check", () => {
  test.each([
    [{ version: "0.0.9", body: "Line one\n  Line two" }, "Orvik v0.0.9", "Line one\n  Line two"],
    [{ version: "", body: "" }, "Orvik vunknown", "Bug fixes and improvements"],
    [{ version: "1.2.0", body: null }, "Orvik v1.2.0", "Bug fixes and improvements"],
  ])("an update %o shows %s with its notes", async (fields, title, notes) => {
    render(<UpdateRequiredModal />);
    expect(screen.queryByRole("dialog")).toBeNull();
    await offered(fields);

    expect(screen.getByRole("dialog", { name: "Update Required" })).toBeTruthy();
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText("A new version is available")).toBeTruthy();
    expect(screen.getByText("What's new")).toBeTruthy();
    const shownNotes = screen.getByTestId("update-notes");
    expect(shownNotes.textContent).toBe(notes);
    expect(shownNotes.className).toContain("whitespace-pre-wrap");
    // The only way out is the update: one button, no close.
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Update Now"]);
  });

  test("a check that finds nothing leaves a shown dialog in place", async () => {
    render(<UpdateRequiredModal />);
    await offered();
    bridge.handle("updater.check", () => null);
    await act(() => useUpdaterStore.getState().checkForUpdate());
    expect(screen.getByText("Orvik v0.0.9")).toBeTruthy();
    expect(useUpdaterStore.getState().updateAvailable).toBe(true);
  });

  test("a failed check changes nothing, is logged, and reaches the caller but not the sign-in check", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.handle("updater.check", () => {
      throw "Failed to reach the update endpoint: Couldn't connect to server";
    });
    const before = useUpdaterStore.getState();
    await expect(useUpdaterStore.getState().checkForUpdate()).rejects.toBe(
      "Failed to reach the update endpoint: Couldn't connect to server",
    );
    await expect(useUpdaterStore.getState().checkForLauncherUpdate()).resolves.toBeUndefined();
    expect(consoleError.mock.calls).toEqual([
      ["Update check failed:", "Failed to reach the update endpoint: Couldn't connect to server"],
      ["Update check failed:", "Failed to reach the update endpoint: Couldn't connect to server"],
    ]);
    expect(useUpdaterStore.getState()).toEqual(before);
    render(<UpdateRequiredModal />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  test("keys and the backdrop leave the dialog open; the keyboard stays inside, the title bar stays usable", async () => {
    const detach = attachKeyboardListeners(document);
    render(
      <>
        <TitleBar />
        <UpdateRequiredModal />
      </>,
    );
    await offered();
    const updateNow = screen.getByRole("button", { name: "Update Now" });
    expect(document.activeElement).toBe(updateNow);
    for (const shiftKey of [false, true]) {
      fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey });
      expect(document.activeElement).toBe(updateNow);
    }
    // Focus that reaches the shell behind (a click on the title bar) comes back.
    act(() => screen.getByRole("button", { name: "Minimize" }).focus());
    expect(document.activeElement).toBe(updateNow);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.click(screen.getByTestId("update-required-backdrop"));
    expect(screen.getByRole("dialog", { name: "Update Required" })).toBeTruthy();
    // The backdrop starts below the 32 px title bar, which keeps its window buttons.
    expect(screen.getByTestId("update-required-backdrop").className).toContain("top-8");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(bridge.callsOf("window.close")).toHaveLength(1);
    detach();
  });
});

describe("the installation", () => {
  test("does nothing without a recorded update", async () => {
    await useUpdaterStore.getState().downloadAndInstall();
    expect(useUpdaterStore.getState().downloading).toBe(false);
    expect(bridge.callsOf("updater.download_and_install")).toEqual([]);
  });

  test("climbs 2 every 200 ms up to 95, shows 100 when installed, then restarts", async () => {
    render(<UpdateRequiredModal />);
    await offered();
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const install = deferred<null>();
    bridge.handle("updater.download_and_install", () => install.promise);
    bridge.handle("process.restart", () => null);

    fireEvent.click(screen.getByRole("button", { name: "Update Now" }));
    expect(screen.getByText("Downloading update...")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Update Now" })).toBeNull();
    expect(progressText()).toBe("0%");
    await tick(199);
    expect(progressText()).toBe("0%");
    await tick(1);
    expect(progressText()).toBe("2%");
    await tick(800);
    expect(progressText()).toBe("10%");
    expect(screen.getByRole("progressbar").style.width).toBe("10%");
    await tick(8600); // 48 ticks in all
    expect(progressText()).toBe("95%");
    await tick(5000);
    expect(progressText()).toBe("95%");
    expect(bridge.callsOf("updater.download_and_install")).toEqual([{ rid: 7, onEvent: "" }]);
    expect(bridge.callsOf("process.restart")).toEqual([]);

    await act(async () => install.resolve(null));
    expect(progressText()).toBe("100%");
    expect(bridge.callsOf("process.restart")).toHaveLength(1);
    await tick(1000);
    expect(progressText()).toBe("100%");
  });

  test.each([
    ["the installation", "The update package's signature does not verify"],
    ["the restart", "cannot find the running executable"],
  ])("a failure of %s brings back Update Now at 0; a retry climbs at the same pace", async (step, error) => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<UpdateRequiredModal />);
    await offered();
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const failing = step === "the installation" ? "updater.download_and_install" : "process.restart";
    bridge.handle("updater.download_and_install", () => null);
    bridge.handle("process.restart", () => null);
    const attempt = deferred<null>();
    bridge.handle(failing, () => attempt.promise);

    fireEvent.click(screen.getByRole("button", { name: "Update Now" }));
    await tick(1000);
    if (failing === "updater.download_and_install") expect(progressText()).toBe("10%");
    await act(async () => attempt.reject(error));

    expect(consoleError.mock.calls.filter(([prefix]) => prefix === "Update failed:")).toEqual([
      ["Update failed:", error],
    ]);
    expect(useUpdaterStore.getState()).toMatchObject({
      downloading: false,
      progress: 0,
      updateAvailable: true,
    });
    expect(screen.queryByText("Downloading update...")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe(`Update failed: ${error}`);
    await tick(1000); // the first attempt's timer is gone
    expect(useUpdaterStore.getState().progress).toBe(0);

    const retry = deferred<null>();
    bridge.handle("updater.download_and_install", () => retry.promise);
    fireEvent.click(screen.getByRole("button", { name: "Update Now" }));
    expect(progressText()).toBe("0%");
    expect(screen.queryByRole("alert")).toBeNull();
    await tick(1000);
    expect(progressText()).toBe("10%");
    await act(async () => retry.resolve(null));
  });
});
