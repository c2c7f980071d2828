// Calls into the back end over the window's `ipc` message handler.

interface IpcHandler {
  postMessage(message: { cmd: string; payload: unknown }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } };
  }
}

export type InvokeArgs =
  Record<string, unknown> | unknown[] | ArrayBuffer | Uint8Array;

/** Calls a command or framework operation; rejects with the back end's error text. */
export async function invoke<T>(
  cmd: string,
  args: InvokeArgs = {},
): Promise<T> {
  const ipc = window.webkit?.messageHandlers?.ipc;
  if (!ipc) throw "The back end is not reachable from this page";
  const payload =
    args instanceof Uint8Array || args instanceof ArrayBuffer
      ? Array.from(new Uint8Array(args))
      : args;
  try {
    return (await ipc.postMessage({ cmd, payload })) as T;
  } catch (error) {
    throw error instanceof Error ? error.message : error;
  }
}
