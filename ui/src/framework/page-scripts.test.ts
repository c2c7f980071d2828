import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

// The framework's page scripts (drag region, dialogs, notifications) in a page of their own.
const postMessage = vi.fn((_message: { cmd: string; payload: unknown }) => Promise.resolve<unknown>(true));
const scriptDir = resolve(dirname(fileURLToPath(import.meta.url)), "../../../framework/page/init");

beforeAll(() => {
  Object.assign(window, { webkit: { messageHandlers: { ipc: { postMessage } } } });
  for (const name of ["core.js", "dialog.js", "notification.js"])
    new Function(readFileSync(`${scriptDir}/${name}`, "utf8"))();
});

beforeEach(() => {
  postMessage.mockClear();
  document.body.innerHTML = "";
});

const sent = () => postMessage.mock.calls.map(([message]) => message.cmd);

describe("the drag region", () => {
  function press(target: Element, init: MouseEventInit) {
    target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, ...init }));
  }

  it("starts dragging on a primary press of the marked element itself, and toggles maximise on a double press", () => {
    const bar = document.createElement("div");
    bar.setAttribute("data-orvik-drag-region", "");
    const button = document.createElement("button");
    bar.append(button);
    document.body.append(bar);

    press(bar, { button: 0, detail: 1 });
    expect(sent()).toEqual(["window.start_dragging"]);
    postMessage.mockClear();
    press(bar, { button: 0, detail: 2 });
    expect(sent()).toEqual(["window.drag_region_toggle_maximize"]);
    postMessage.mockClear();
    press(button, { button: 0, detail: 1 });
    press(bar, { button: 2, detail: 1 });
    press(document.body, { button: 0, detail: 1 });
    expect(sent()).toEqual([]);
  });
});

describe("binary payloads", () => {
  it("go as arrays of their bytes, the bytes a view shows only; other payloads as they are", () => {
    const ipc = window.webkit!.messageHandlers!.ipc!;
    const buffer = new Uint8Array([9, 1, 2, 3, 9]).buffer;
    const cases: [unknown, unknown][] = [
      [new Uint8Array([1, 2, 255]), [1, 2, 255]],
      [buffer, [9, 1, 2, 3, 9]],
      [new Uint8Array(buffer, 1, 3), [1, 2, 3]],
      [new Uint16Array([1, 258]), [1, 0, 2, 1]],
      [new DataView(buffer, 4), [9]],
      [{ dirPath: "/x" }, { dirPath: "/x" }],
      [
        [1, 2],
        [1, 2],
      ],
      [undefined, undefined],
    ];
    for (const [payload, sentPayload] of cases) {
      postMessage.mockClear();
      void ipc.postMessage({ cmd: "get_directory_size", payload });
      expect(postMessage).toHaveBeenCalledWith({ cmd: "get_directory_size", payload: sentPayload });
    }
  });
});

describe("the dialog script", () => {
  it("answers window.confirm with a promise of the native box's answer", async () => {
    const answer = window.confirm("Remove it?") as unknown;
    expect(answer).toBeInstanceOf(Promise);
    await expect(answer).resolves.toBe(true);
    expect(postMessage).toHaveBeenCalledWith({ cmd: "dialog.confirm", payload: { message: "Remove it?" } });
  });

  it("sends window.alert to the native message box", () => {
    window.alert("Done");
    expect(postMessage).toHaveBeenCalledWith({ cmd: "dialog.message", payload: { message: "Done" } });
  });
});

describe("the notification script", () => {
  it("grants permission and sends notifications through the plugin", async () => {
    expect(Notification.permission).toBe("granted");
    await expect(Notification.requestPermission()).resolves.toBe("granted");
    new Notification("Installed", { body: "Game 1.0" });
    expect(postMessage).toHaveBeenCalledWith({
      cmd: "notification.notify",
      payload: { options: { body: "Game 1.0", title: "Installed" } },
    });
  });
});
