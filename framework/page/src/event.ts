import { invoke } from "./core";

export interface Event<T> {
  event: string;
  id: number;
  payload: T;
}
export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

type Listener = { id: number; handler: EventCallback<unknown> };

declare global {
  interface Window {
    __ORVIK_EVENT__?: (name: string, payload: unknown) => void;
  }
}

const listeners = new Map<string, Listener[]>();
let nextId = 1;

// The one dispatcher the back end calls for every event it emits.
window.__ORVIK_EVENT__ = (name: string, payload: unknown) => {
  for (const listener of [...(listeners.get(name) ?? [])]) {
    try {
      listener.handler({ event: name, id: listener.id, payload });
    } catch (error) {
      console.error(`Listener of ${name} failed:`, error);
    }
  }
};

/** Listens to an event from the back end; the returned function leaves it. */
export async function listen<T>(
  event: string,
  handler: EventCallback<T>,
): Promise<UnlistenFn> {
  await invoke("event.listen", { event });
  const id = nextId++;
  const list = listeners.get(event) ?? [];
  list.push({ id, handler: handler as EventCallback<unknown> });
  listeners.set(event, list);
  return () => {
    const remaining = (listeners.get(event) ?? []).filter((l) => l.id !== id);
    if (remaining.length) listeners.set(event, remaining);
    else listeners.delete(event);
    void invoke("event.unlisten", { event, id }).catch(() => undefined);
  };
}
