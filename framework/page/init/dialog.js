// The dialog plugin's page script: window.alert shows the native message box, window.confirm
// the native confirmation box and answers a Promise of a boolean.
(() => {
  const send = (cmd, payload) =>
    window.webkit.messageHandlers.ipc.postMessage({ cmd, payload });
  window.alert = (message) => {
    void send("dialog.message", { message: String(message ?? "") }).catch(
      () => undefined,
    );
  };
  window.confirm = (message) =>
    send("dialog.confirm", { message: String(message ?? "") });
})();
