// A stand-in for the back end behind the window's message channel: each test answers the commands it
// needs and emits events through the page's own event dispatcher.

export interface BridgeCall {
  cmd: string;
  payload: Record<string, unknown>;
}

type Handler = (payload: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: BridgeCall[];
  /** Answers `cmd` with the handler's value; a thrown value becomes the command's error text. */
  handle(cmd: string, handler: Handler): void;
  callsOf(cmd: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
  uninstall(): void;
}

// Framework operations that answer nothing unless a test says otherwise.
const QUIET_OPERATIONS = ["event.listen", "event.unlisten", "window.set_progress_bar", "notification.notify"];

export function installFakeBridge(): FakeBridge {
  const calls: BridgeCall[] = [];
  const handlers = new Map<string, Handler>();
  for (const operation of QUIET_OPERATIONS) handlers.set(operation, () => null);
  const postMessage = async ({ cmd, payload }: { cmd: string; payload: unknown }) => {
    const args = (payload ?? {}) as Record<string, unknown>;
    calls.push({ cmd, payload: args });
    const handler = handlers.get(cmd);
    if (!handler) throw `${cmd} is not answered in this test`;
    return handler(args);
  };
  window.webkit = { messageHandlers: { ipc: { postMessage } } };
  return {
    calls,
    handle: (cmd, handler) => handlers.set(cmd, handler),
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.payload),
    emit: (event, payload) => window.__ORVIK_EVENT__?.(event, payload),
    uninstall: () => delete window.webkit,
  };
}

/** A promise with its resolve and reject at hand, for commands that answer when the test says so. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
