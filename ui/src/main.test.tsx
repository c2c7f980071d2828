import { expect, test, vi } from "vitest";
import { installFakeSecrets } from "./test/fakeSecrets";

installFakeSecrets();
const { useInstallsStore } = await import("./stores/useInstallsStore");

test("the page's script mounts the splash and runs the root's start-up calls before it ends", async () => {
  document.body.innerHTML = '<div id="root"></div>';
  const initInstallDir = vi.fn(async () => {});
  useInstallsStore.setState({ initInstallDir, startProcessScanner: vi.fn(), stopProcessScanner: vi.fn() });
  vi.useFakeTimers();
  try {
    await import("./main");
    // Nothing has been awaited since the script ran: no later task may be needed for the first screen.
    const splash = document.querySelector('[data-testid="splash"]');
    expect(splash).not.toBeNull();
    expect(splash!.textContent).toContain("Loading...");
    expect(initInstallDir).toHaveBeenCalled();
  } finally {
    vi.useRealTimers();
  }
});
