import { createServer, type IncomingHttpHeaders } from "node:http";
import type { AddressInfo } from "node:net";

// A real HTTP server on 127.0.0.1 for the page's tests: each test scripts the answers it needs.

export interface SeenRequest {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
  /** Cuts the connection instead of answering. */
  destroy(): void;
}

export interface Answer {
  status: number;
  /** An object is sent as JSON; a string as it is. */
  body?: unknown;
}

export type Route = (request: SeenRequest) => Answer | Promise<Answer>;

export interface TestApiServer {
  baseUrl: string;
  requests: SeenRequest[];
  route: Route;
  close(): Promise<void>;
}

export async function startApiServer(route: Route = () => ({ status: 404 })): Promise<TestApiServer> {
  const state: TestApiServer = { baseUrl: "", requests: [], route, close: async () => {} };
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", async () => {
      const seen = {
        method: req.method ?? "",
        path: req.url ?? "",
        headers: req.headers,
        body: Buffer.concat(chunks).toString(),
        destroy: () => req.socket.destroy(),
      };
      state.requests.push(seen);
      const answer = await state.route(seen);
      if (req.socket.destroyed) return;
      const text = typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body ?? {});
      res.writeHead(answer.status, { "Content-Type": "application/json" }).end(text);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  state.baseUrl = `http://127.0.0.1:${port}`;
  state.close = () =>
    new Promise<void>((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return state;
}

/** A promise with its resolver, for holding an answer until the test lets it go. */
export function gate<T = void>() {
  let open!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (open = resolve));
  return { promise, open };
}
