// @vitest-environment node
// The speech connection for real: the page's client on a standard WebSocket (undici's, as Node
// ships it; jsdom's mixes event classes of two realms), the token lease from the functions
// emulator as a signed-in user, and our speech server in this process.
import { WebSocket } from "undici";
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { startSpeechServer, type SpeechServer } from "../../cloud/dev/speech-server.mjs";
import { phraseChunks, phraseText } from "../../cloud/dev/toneWords.mjs";
import { readDocument } from "../../cloud/dev/emulator-rest.mjs";
import { callable } from "../account/callables";
import { documentIds, emulatorClient, processStack, resetEmulators, signInTestUser } from "../testing/cloudStack";
import { CONNECT_FAILED, connectLiveTranscription, LiveConnection } from "./liveConnection";
import { leaseCallables } from "./liveLease";

const PHRASE = "okay . so what is your notice period ? I think";

interface Lease {
  token: string;
  model: string;
  leaseId: string;
}

describe("the live socket against the local speech server", () => {
  const stack = processStack();
  const client = emulatorClient(stack, "live-socket");
  const callables = leaseCallables(client.functions);
  let server: SpeechServer;
  let uid = "";

  const leaseUrl = (leaseId: string) =>
    `http://${stack.firestoreHost}/v1/projects/${stack.project}/databases/(default)/documents/users/${uid}/liveLeases/${leaseId}`;
  const readLease = async (leaseId: string) => (await readDocument(stack.firestoreHost, stack.project, `users/${uid}/liveLeases/${leaseId}`))?.fields ?? {};
  const released = (leaseId: string) =>
    vi.waitFor(async () => expect((await readLease(leaseId)).releasedAt?.timestampValue).toBeTruthy(), {
      timeout: 10_000,
      interval: 50,
    });
  // The user's one lease (each new lease releases the earlier ones, and the cloud is reset per test).
  const onlyLeaseId = () =>
    vi.waitFor(async () => {
      const [leaseId = ""] = await documentIds(stack, `users/${uid}/liveLeases`);
      expect(leaseId).not.toBe("");
      return leaseId;
    });
  const newLease = async (language = "auto") => (await callables.create({ language })).data as Lease;

  // The native capture as the page sees it: the chunks captured since the last read, one per 20 ms.
  const captureOf = (chunks: string[]) => {
    const started = Date.now();
    let taken = 0;
    const capture = {
      readChunks: async () => {
        const due = Math.min(chunks.length, Math.floor((Date.now() - started) / 20) + 1);
        const batch = chunks.slice(taken, due);
        taken = due;
        return batch;
      },
      drained: () => taken === chunks.length,
    };
    return capture;
  };

  beforeAll(async () => {
    server = await startSpeechServer({ port: 0, firestore: stack.firestoreHost, project: stack.project });
    vi.stubEnv("VITE_LIVE_API_ORIGIN", server.origin);
    vi.stubGlobal("WebSocket", WebSocket);
  });
  afterAll(async () => {
    vi.unstubAllEnvs();
    vi.unstubAllGlobals();
    await server?.close();
    await client.close();
  });
  beforeEach(async () => {
    await client.auth.signOut();
    await resetEmulators(stack);
    uid = (await signInTestUser(client.auth, { sub: "listener" })).uid;
  });

  test("hears the phrase played as 20 ms chunks, word for word, and releases the lease at the end", async () => {
    const capture = captureOf(phraseChunks(PHRASE, { gainDb: -26 }));
    const transcripts: string[] = [];
    const onError = vi.fn();
    const connection = await connectLiveTranscription(callables, capture.readChunks, (text) => transcripts.push(text), onError, "en-US");
    connection.startAudioPump();
    await vi.waitFor(() => expect(capture.drained()).toBe(true), { timeout: 10_000, interval: 20 });
    const final = await connection.finish();
    expect(final).toBe(phraseText(PHRASE));
    expect(final).toBe("okay. so what is your notice period? I think");
    expect(transcripts.at(-1)).toBe(final);
    expect(onError).not.toHaveBeenCalled();
    await released(await onlyLeaseId());
  });

  test.each([
    ["expired", async (lease: Lease) => {
      await fetch(`${leaseUrl(lease.leaseId)}?updateMask.fieldPaths=expiresAt`, {
        method: "PATCH",
        headers: { Authorization: "Bearer owner", "Content-Type": "application/json" },
        body: JSON.stringify({ fields: { expiresAt: { timestampValue: new Date(Date.now() - 1000).toISOString() } } }),
      });
      return lease;
    }],
    ["released", async (lease: Lease) => {
      await callable(client.functions, "releaseLiveTranscriptionToken")({ leaseId: lease.leaseId });
      return lease;
    }],
    ["reused", async (lease: Lease) => {
      const first = await LiveConnection.connect(lease.token, lease.model, async () => [], () => {}, () => {});
      first.cancel();
      return lease;
    }],
    ["for another model", async (lease: Lease) => ({ ...lease, model: "models/another" })],
  ])("a token that is %s fails the connection", async (_name, prepare) => {
    const lease = await prepare(await newLease());
    const failure = await LiveConnection.connect(lease.token, lease.model, async () => [], () => {}, () => {}).catch(
      (error: Error) => error.message,
    );
    expect(failure).toBe(CONNECT_FAILED);
  });

  test.each([["goAway"], ["error"], ["drop"]] as const)(
    "the server's %s fails the connection once and releases its lease",
    async (control) => {
      const onError = vi.fn();
      const connection = await connectLiveTranscription(callables, async () => [], () => {}, onError);
      connection.startAudioPump();
      const leaseId = await onlyLeaseId();
      server[control]();
      await vi.waitFor(() => expect(onError).toHaveBeenCalled(), { timeout: 5000, interval: 20 });
      await released(leaseId);
      expect(connection.isConnected()).toBe(false);
      expect(onError).toHaveBeenCalledTimes(1);
    },
  );
});
