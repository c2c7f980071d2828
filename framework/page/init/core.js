// The framework's page script: binary payloads, and the drag region of a frameless window.
(() => {
  // Binary data (an ArrayBuffer, a typed array, a DataView) reaches the back end as a byte
  // payload, as an array of bytes does: on its way to the back end a message would turn it into
  // a plain object. Only such payloads are rewritten; every other message goes as it is.
  const ipc = window.webkit?.messageHandlers?.ipc;
  if (ipc) {
    const post = ipc.postMessage.bind(ipc);
    const bytesOf = (data) =>
      data instanceof ArrayBuffer
        ? Array.from(new Uint8Array(data))
        : Array.from(
            new Uint8Array(data.buffer, data.byteOffset, data.byteLength),
          );
    Object.defineProperty(ipc, "postMessage", {
      value: (message) => {
        const payload = message?.payload;
        const binary =
          payload instanceof ArrayBuffer || ArrayBuffer.isView(payload);
        return post(
          binary ? { ...message, payload: bytesOf(payload) } : message,
        );
      },
    });
  }

  // A primary-button press on an element marked data-orvik-drag-region itself (not on its
  // children) starts moving the window; a double press toggles maximise.
  const send = (cmd, payload) =>
    window.webkit.messageHandlers.ipc
      .postMessage({ cmd, payload })
      .catch(() => undefined);
  window.addEventListener("mousedown", (event) => {
    const target = event.target;
    if (
      event.button !== 0 ||
      !(target instanceof Element) ||
      !target.hasAttribute("data-orvik-drag-region")
    )
      return;
    event.preventDefault();
    if (event.detail === 2) send("window.drag_region_toggle_maximize", {});
    else send("window.start_dragging", {});
  });
})();
