import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const postMessage = vi.fn((_message: { cmd: string; payload: unknown }) => Promise.resolve(null));

beforeAll(() => {
  Object.assign(window, { webkit: { messageHandlers: { ipc: { postMessage } } } });
  const script = readFileSync(
    resolve(dirname(fileURLToPath(import.meta.url)), "../../../framework/page/init/opener.js"),
    "utf8",
  );
  new Function(script)();
});

beforeEach(() => {
  postMessage.mockClear();
  document.body.innerHTML = "";
});

type Click = { button?: number; ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean; metaKey?: boolean };

function clickLink(href: string | null, target: string | null, click: Click = {}, prevented = false) {
  const link = document.createElement("a");
  if (href !== null) link.setAttribute("href", href);
  if (target !== null) link.target = target;
  const inner = document.createElement("span");
  inner.textContent = "link";
  link.append(inner);
  document.body.append(link);
  if (prevented) link.addEventListener("click", (e) => e.preventDefault());
  const event = new MouseEvent("click", { bubbles: true, cancelable: true, composed: true, ...click });
  inner.dispatchEvent(event);
  const opened = postMessage.mock.calls.map(([message]) => message);
  return { opened, defaultPrevented: event.defaultPrevented };
}

describe("the opener's link clicks", () => {
  it.each([
    ["https, target _blank", "https://example.org/a", "_blank", {}],
    ["http, target _blank", "http://example.org/", "_blank", {}],
    ["mailto, target _blank", "mailto:someone@example.org", "_blank", {}],
    ["tel, target _blank", "tel:+123", "_blank", {}],
    ["Ctrl-click without target", "https://example.org/c", null, { ctrlKey: true }],
    ["Shift-click without target", "https://example.org/s", null, { shiftKey: true }],
  ])("%s goes to the desktop's handler", (_name, href, target, click) => {
    const { opened, defaultPrevented } = clickLink(href, target, click);
    expect(opened).toEqual([{ cmd: "opener.open_url", payload: { url: new URL(href).href } }]);
    expect(defaultPrevented).toBe(true);
  });

  it.each([
    ["Alt held", "https://example.org/", "_blank", { altKey: true }, false],
    ["Meta held", "https://example.org/", "_blank", { metaKey: true }, false],
    ["middle button", "https://example.org/", "_blank", { button: 1 }, false],
    ["no target and no modifier", "https://example.org/", null, {}, false],
    ["file: URL", "file:///etc/passwd", "_blank", {}, false],
    ["custom scheme", "orvik-other://x", "_blank", {}, false],
    ["link without href", null, "_blank", {}, false],
    ["click already prevented by the page", "https://example.org/", "_blank", {}, true],
  ])("%s stays with the web view", (_name, href, target, click, prevented) => {
    const { opened } = clickLink(href, target, click, prevented);
    expect(opened).toEqual([]);
  });
});
