// The framework's page script: the drag region of a frameless window. A primary-button press
// on an element marked data-orvik-drag-region itself (not on its children) starts moving the
// window; a double press toggles maximise.
(() => {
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
