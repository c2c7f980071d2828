// The opener plugin's page script: web, mail and telephone links that ask for a new window
// (target "_blank", or a Ctrl / Shift click) open in the desktop's default handler.
(() => {
  const externalProtocols = ["http:", "https:", "mailto:", "tel:"];
  const linkOf = (event) => {
    for (const node of event.composedPath()) {
      if (node instanceof Element && node.tagName === "A") return node;
    }
    return null;
  };
  window.addEventListener("click", (event) => {
    if (
      event.defaultPrevented ||
      event.button !== 0 ||
      event.metaKey ||
      event.altKey
    )
      return;
    const link = linkOf(event);
    if (!link || !link.hasAttribute("href")) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, window.location.href);
    } catch {
      return;
    }
    if (!externalProtocols.includes(url.protocol)) return;
    event.preventDefault();
    window.webkit.messageHandlers.ipc
      .postMessage({ cmd: "opener.open_url", payload: { url: url.href } })
      .catch((error) => console.error("Failed to open link:", error));
  });
})();
