// The notification plugin's page script: the page's Notification object sends through the
// plugin; permission is always granted.
(() => {
  const send = (cmd, payload) =>
    window.webkit.messageHandlers.ipc.postMessage({ cmd, payload });
  class PluginNotification {
    static get permission() {
      return "granted";
    }
    static requestPermission(callback) {
      if (typeof callback === "function") callback("granted");
      return Promise.resolve("granted");
    }
    constructor(title, options = {}) {
      this.title = String(title);
      this.body = options.body ?? "";
      this.icon = options.icon ?? "";
      void send("notification.notify", {
        options: { ...options, title: this.title },
      }).catch(() => undefined);
    }
    close() {}
    addEventListener() {}
    removeEventListener() {}
  }
  Object.defineProperty(window, "Notification", {
    value: PluginNotification,
    writable: true,
    configurable: true,
  });
})();
