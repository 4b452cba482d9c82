// @vitest-environment node
// Ending the audio on a real socket, against a loopback service that answers as the live API
// documents it may: the model's text reply with its turnComplete first, the input's
// transcription apart from it and later.
import { createRequire } from "node:module";
import { WebSocket } from "undici";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { LiveConnection } from "./liveConnection";

interface ServerSocket {
  on(event: "message", listener: (data: Buffer) => void): void;
  send(data: Buffer): void;
}
interface SocketServer {
  address(): { port: number };
  on(event: "connection", listener: (socket: ServerSocket) => void): void;
  once(event: "listening", listener: () => void): void;
  close(): void;
}
// The speech server's own WebSocket library.
const { WebSocketServer } = createRequire(new URL("../../cloud/dev/speech-server.mjs", import.meta.url))("ws") as {
  WebSocketServer: new (options: { host: string; port: number }) => SocketServer;
};

type Message = Record<string, unknown>;
interface Step {
  afterMs: number;
  message: Message;
}

// Acknowledges the setup, answers the first audio with `heard`, and the end of the audio with
// `atEnd`, each step that long after the end. Every message goes as a binary frame.
async function scriptedService(heard: Message[], atEnd: Step[]) {
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise<void>((resolve) => server.once("listening", resolve));
  const received: Message[] = [];
  server.on("connection", (socket) => {
    const send = (message: Message) => socket.send(Buffer.from(JSON.stringify(message)));
    socket.on("message", (data) => {
      const message = JSON.parse(data.toString("utf8")) as Message;
      received.push(message);
      const input = message.realtimeInput as { audio?: unknown; audioStreamEnd?: boolean } | undefined;
      if (message.setup) send({ setupComplete: {} });
      else if (input?.audio && received.filter((m) => (m.realtimeInput as { audio?: unknown } | undefined)?.audio).length === 1)
        heard.forEach(send);
      else if (input?.audioStreamEnd) for (const step of atEnd) setTimeout(() => send(step.message), step.afterMs);
    });
  });
  return { origin: `ws://127.0.0.1:${server.address().port}`, received, close: () => server.close() };
}

let service: Awaited<ReturnType<typeof scriptedService>> | null = null;

beforeEach(() => {
  vi.stubGlobal("WebSocket", WebSocket);
});

afterEach(() => {
  service?.close();
  service = null;
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
});

test("the last words, transcribed after the reply's turnComplete, are in the finished transcript", async () => {
  service = await scriptedService(
    [{ serverContent: { inputTranscription: { text: "These are my" } } }],
    [
      { afterMs: 0, message: { serverContent: { modelTurn: { role: "model", parts: [{ text: "Noted." }] } } } },
      { afterMs: 0, message: { serverContent: { turnComplete: true } } },
      { afterMs: 200, message: { serverContent: { inputTranscription: { text: " last words" } } } },
    ],
  );
  vi.stubEnv("VITE_LIVE_API_ORIGIN", service.origin);
  const transcripts: string[] = [];
  let chunks = ["AAAA"];
  const connection = await LiveConnection.connect(
    "lease.secret",
    "models/live",
    async () => {
      const batch = chunks;
      chunks = [];
      return batch;
    },
    (text) => transcripts.push(text),
    () => {},
  );
  connection.startAudioPump();
  await vi.waitFor(() => expect(transcripts).toEqual(["These are my"]), { timeout: 5_000, interval: 10 });

  expect(await connection.finish()).toBe("These are my last words");
  expect(service.received.at(-1)).toEqual({ realtimeInput: { audioStreamEnd: true } });
});
