// A stand-in for the back end's protected storage, answering the page's secrets.* calls over the
// same message channel the window provides.

export interface FakeSecrets {
  store: Map<string, string>;
  uninstall(): void;
}

export function installFakeSecrets(): FakeSecrets {
  const store = new Map<string, string>();
  const postMessage = async ({ cmd, payload }: { cmd: string; payload: unknown }) => {
    const { key, value } = payload as { key: string; value?: string };
    switch (cmd) {
      case "secrets.get":
        return store.get(key) ?? null;
      case "secrets.set":
        store.set(key, value!);
        return null;
      case "secrets.delete":
        store.delete(key);
        return null;
      default:
        throw new Error(`${cmd} is not available here`);
    }
  };
  window.webkit = { messageHandlers: { ipc: { postMessage } } };
  return { store, uninstall: () => delete window.webkit };
}
