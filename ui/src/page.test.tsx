import { expect, test, vi } from "vitest";
import documentHtml from "../index.html?raw";
import { installFakeSecrets } from "./test/fakeSecrets";

installFakeSecrets();
const { useInstallsStore } = await import("./stores/useInstallsStore");

// The document's body as the page is served: the splash's still copy inside the root.
const documentBody = documentHtml.match(/<body>([\s\S]*)<\/body>/)![1];

test("the page's script takes over the splash's still copy and runs the root's start-up calls before it ends", async () => {
  document.body.innerHTML = documentBody;
  const initInstallDir = vi.fn(async () => {});
  useInstallsStore.setState({ initInstallDir, startProcessScanner: vi.fn(), stopProcessScanner: vi.fn() });
  vi.useFakeTimers();
  try {
    await import("./page");
    // Nothing has been awaited since the script ran: no later task may be needed for the first screen.
    const splash = document.querySelector('[data-testid="splash"]');
    expect(splash).not.toBeNull();
    expect(splash!.textContent).toContain("Loading...");
    // One splash on the screen: the component, in place of the document's copy.
    expect(document.querySelectorAll("svg")).toHaveLength(1);
    expect(document.getElementById("root")!.children).toHaveLength(1);
    expect(initInstallDir).toHaveBeenCalled();
  } finally {
    vi.useRealTimers();
  }
});
