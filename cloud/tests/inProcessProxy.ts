// The proxy's handler served in-process behind a plain Node HTTP server, the way a deployment's
// functions framework serves it: the body read into rawBody (and parsed for JSON) before the
// handler runs. Its parameters come from the environment the caller sets before the first start.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export const listen = (server: Server) =>
  new Promise<string>((resolve) => server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${(server.address() as AddressInfo).port}`)));

export const close = (server: Server) =>
  new Promise<void>((resolve) => {
    server.closeAllConnections();
    server.close(() => resolve());
  });

// `before` runs once the body is read, ahead of the handler; `after` once the handler is done.
export interface Hooks {
  before?: (response: ServerResponse) => Promise<void>;
  after?: () => void;
}

export async function serveProxyInProcess(hooks: Hooks = {}): Promise<{ url: string; server: Server }> {
  const { serveAiProxy } = await import("../functions/src/aiProxy");
  const server = createServer(async (request: IncomingMessage & { rawBody?: Buffer; body?: unknown }, response) => {
    const chunks: Buffer[] = [];
    for await (const data of request) chunks.push(data as Buffer);
    request.rawBody = Buffer.concat(chunks);
    try {
      request.body = JSON.parse(request.rawBody.toString("utf8"));
    } catch {
      request.body = undefined;
    }
    await hooks.before?.(response);
    await serveAiProxy(request, response);
    hooks.after?.();
  });
  return { url: await listen(server), server };
}
