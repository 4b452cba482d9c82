// The local speech server against the Firestore emulator: who it admits, what it hears, and how
// it refuses a bad message. Needs FIRESTORE_EMULATOR_HOST (scripts/test starts the local stack).
import assert from "node:assert/strict";
import { createHash, randomUUID } from "node:crypto";
import { afterAll, beforeAll, beforeEach, describe, test } from "vitest";
import WebSocket from "ws";
import { ENDPOINT_PATH, startSpeechServer } from "../speech-server.mjs";
import { phraseChunks, phraseSamples, phraseText, toInt16, ToneRecognizer } from "../toneWords.mjs";

const firestore = process.env.FIRESTORE_EMULATOR_HOST;
const project = process.env.TESVAR_CLOUD_PROJECT ?? "demo-tesvar";
const PHRASE = "okay . so what is your notice period ? I think";
const documents = `http://${firestore}/v1/projects/${project}/databases/(default)/documents`;
const OWNER = { Authorization: "Bearer owner", "Content-Type": "application/json" };

describe("the tone recogniser", () => {
  test("hears every word of a phrase, whatever the pieces the stream comes in, also at -26 dB", () => {
    for (const gainDb of [-6, -26]) {
      for (const piece of [320, 333, 1000]) {
        const pcm = toInt16(phraseSamples(PHRASE, { gainDb }));
        const words = [];
        const recognizer = new ToneRecognizer((word) => words.push(word));
        recognizer.push(new Int16Array(137)); // frames of the stream do not start with the tones
        for (let start = 0; start < pcm.length; start += piece) recognizer.push(pcm.subarray(start, start + piece));
        recognizer.flush();
        assert.equal(words.join(" "), PHRASE, `gain ${gainDb} dB, pieces of ${piece}`);
      }
    }
  });

  test("a phrase played after a lead of silence is the same phrase, later", () => {
    const plain = phraseSamples(PHRASE);
    const led = phraseSamples(PHRASE, { leadMs: 500 });
    assert.equal(led.length, plain.length + 8000);
    assert.ok(led.subarray(0, 8000).every((sample) => sample === 0));
    assert.deepEqual(led.subarray(8000), plain);
  });

  test("hears nothing in silence or below -40 dBFS", () => {
    const words = [];
    const recognizer = new ToneRecognizer((word) => words.push(word));
    recognizer.push(new Int16Array(16000));
    recognizer.push(toInt16(phraseSamples("hello how", { gainDb: -50 })));
    recognizer.flush();
    assert.deepEqual(words, []);
  });
});

// The token the functions hand out for a lease at users/<uid>/liveLeases/<leaseId>.
const tokenFor = (uid, leaseId, secret = randomUUID()) => `${Buffer.from(uid).toString("base64url")}.${leaseId}.${secret}`;

// A lease as the functions write it, or (with `collection`) a document of the same shape
// anywhere else.
async function writeLease(fields) {
  const uid = fields.uid ?? `user-${randomUUID()}`;
  const leaseId = fields.leaseId ?? randomUUID();
  const token = fields.token ?? tokenFor(uid, leaseId);
  const value = {
    uid: { stringValue: uid },
    leaseId: { stringValue: leaseId },
    model: { stringValue: fields.model ?? "models/tone-live" },
    language: { stringValue: fields.language ?? "auto" },
    tokenSha256: { stringValue: createHash("sha256").update(token).digest("hex") },
    expiresAt: { timestampValue: (fields.expiresAt ?? new Date(Date.now() + 60_000)).toISOString() },
    releasedAt: fields.releasedAt ? { timestampValue: fields.releasedAt.toISOString() } : { nullValue: null },
    usedAt: { nullValue: null },
    createdAt: { timestampValue: new Date().toISOString() },
  };
  const collection = fields.collection ?? `users/${uid}/liveLeases`;
  const response = await fetch(`${documents}/${collection}?documentId=${leaseId}`, {
    method: "POST",
    headers: OWNER,
    body: JSON.stringify({ fields: value }),
  });
  assert.equal(response.status, 200, await response.text());
  return { uid, leaseId, token, model: fields.model ?? "models/tone-live", path: `${collection}/${leaseId}` };
}

// What the release callable does to a lease.
async function releaseLease(lease) {
  const response = await fetch(`${documents}/${lease.path}?updateMask.fieldPaths=releasedAt`, {
    method: "PATCH",
    headers: OWNER,
    body: JSON.stringify({ fields: { releasedAt: { timestampValue: new Date().toISOString() } } }),
  });
  assert.equal(response.status, 200, await response.text());
}

function open(server, token) {
  const socket = new WebSocket(`${server.origin}${ENDPOINT_PATH}?access_token=${encodeURIComponent(token)}`);
  const messages = [];
  const waiters = [];
  socket.on("message", (data, binary) => {
    messages.push({ binary, value: JSON.parse(data.toString()) });
    for (const waiter of waiters.splice(0)) waiter();
  });
  const closed = new Promise((resolve) => socket.on("close", (code, reason) => resolve({ code, reason: reason.toString() })));
  const status = new Promise((resolve) => {
    socket.on("open", () => resolve(101));
    socket.on("unexpected-response", (_, response) => resolve(response.statusCode));
    socket.on("error", () => {});
  });
  const next = async (predicate) => {
    for (let rounds = 0; rounds < 2000; rounds += 1) {
      const found = messages.find((message) => predicate(message.value));
      if (found) return found;
      await new Promise((resolve) => {
        waiters.push(resolve);
        setTimeout(resolve, 50);
      });
    }
    throw new Error("no such message arrived");
  };
  return { socket, messages, status, closed, next };
}

const setup = (model, languageCodes = []) =>
  JSON.stringify({
    setup: {
      model,
      generationConfig: { responseModalities: ["TEXT"] },
      inputAudioTranscription: { languageCodes, mode: "SMART" },
    },
  });

describe.skipIf(!firestore)("the speech server (needs FIRESTORE_EMULATOR_HOST)", () => {
  let server;
  let logged;

  beforeAll(async () => {
    logged = [];
    server = await startSpeechServer({ port: 0, firestore, project, leaseCheckMs: 100, log: (line) => logged.push(line) });
  });
  afterAll(async () => server?.close());
  beforeEach(() => {
    logged.length = 0;
  });

  const heard = async () => (await (await fetch(`http://127.0.0.1:${server.port}/control/heard`)).json()).samples;

  test("admits a leased token once, acknowledges the setup, transcribes the tones and counts what it heard", async () => {
    const before = await heard();
    const lease = await writeLease({ language: "en-US" });
    const client = open(server, lease.token);
    assert.equal(await client.status, 101);
    client.socket.send(setup(lease.model, ["en-US"]));
    const ack = await client.next((message) => message.setupComplete);
    assert.equal(ack.binary, true);
    for (const chunk of phraseChunks(PHRASE))
      client.socket.send(JSON.stringify({ realtimeInput: { audio: { data: chunk, mimeType: "audio/pcm;rate=16000" } } }));
    client.socket.send(JSON.stringify({ realtimeInput: { audioStreamEnd: true } }));
    await client.next((message) => message.serverContent?.turnComplete);
    const words = client.messages.map((message) => message.value.serverContent?.inputTranscription?.text).filter(Boolean);
    assert.equal(words.join(" ").replace(/ ([,.?])/g, "$1"), phraseText(PHRASE));
    assert.equal((await heard()) - before, phraseChunks(PHRASE).length * 320);
    client.socket.close();

    const again = open(server, lease.token);
    assert.equal(await again.status, 401);
    assert.ok(logged.every((line) => !line.includes(lease.token) && !line.includes("access_token")));
  });

  test("refuses a token whose lease is missing, mismatched, expired or released", async () => {
    const valid = await writeLease({});
    const cases = [
      ["missing", `${randomUUID()}.secret`],
      ["mismatched", tokenFor(valid.uid, valid.leaseId, "another-secret")],
      ["expired", (await writeLease({ expiresAt: new Date(Date.now() - 1000) })).token],
      ["released", (await writeLease({ releasedAt: new Date() })).token],
      ["no lease id", "secret-only"],
    ];
    for (const [name, token] of cases) assert.equal(await open(server, token).status, 401, name);
  });

  test("admits a token only for a lease at the path the functions write, of the token's owner", async () => {
    const planted = await writeLease({ uid: "ana", collection: "users/ana/meetings/m1/liveLeases" });
    assert.equal(await open(server, planted.token).status, 401, "a lease planted under a meeting");
    const elsewhere = await writeLease({ uid: "ana", collection: "users/ben/liveLeases" });
    assert.equal(await open(server, elsewhere.token).status, 401, "a lease of another user's");

    // A planted lease with another user's lease id leaves that user's own lease usable.
    const real = await writeLease({ uid: "ben" });
    await writeLease({ uid: "ana", leaseId: real.leaseId, collection: "users/ana/meetings/m1/liveLeases" });
    assert.equal(await open(server, real.token).status, 101);
  });

  test("ends an open socket once its lease is released, and once it expires", async () => {
    const cases = [
      ["released", await writeLease({}), (lease) => releaseLease(lease)],
      ["expired", await writeLease({ expiresAt: new Date(Date.now() + 3000) }), async () => {}],
    ];
    for (const [name, lease, end] of cases) {
      const client = open(server, lease.token);
      assert.equal(await client.status, 101, name);
      client.socket.send(setup(lease.model));
      await client.next((message) => message.setupComplete);
      await end(lease);
      const { code, reason } = await client.closed;
      assert.equal(code, 1008, name);
      assert.equal(reason, `lease ${name}`);
    }
  });

  test("closes with 1007 on a bad setup or a bad audio message", async () => {
    const cases = [
      ["another model", (lease) => [setup("models/other")]],
      ["wrong languages", (lease) => [setup(lease.model, ["en-US"])]],
      ["not JSON", () => ["{"]],
      ["wrong MIME type", (lease) => [setup(lease.model), JSON.stringify({ realtimeInput: { audio: { data: "AAAA", mimeType: "audio/wav" } } })]],
      ["not Base64", (lease) => [setup(lease.model), JSON.stringify({ realtimeInput: { audio: { data: "@@@@", mimeType: "audio/pcm;rate=16000" } } })]],
    ];
    for (const [name, messages] of cases) {
      const lease = await writeLease({});
      const client = open(server, lease.token);
      assert.equal(await client.status, 101, name);
      for (const message of messages(lease)) client.socket.send(message);
      const { code, reason } = await client.closed;
      assert.equal(code, 1007, name);
      assert.ok(reason.length > 0, name);
    }
  });

  test("the controls: goAway and error reach the client, drop destroys its socket, restart comes back", async () => {
    for (const [control, expected] of [
      ["goAway", (message) => message.goAway],
      ["error", (message) => message.error],
    ]) {
      const lease = await writeLease({});
      const client = open(server, lease.token);
      await client.status;
      client.socket.send(setup(lease.model));
      await client.next((message) => message.setupComplete);
      server[control]();
      await client.next(expected);
      client.socket.close();
    }
    const lease = await writeLease({});
    const dropped = open(server, lease.token);
    await dropped.status;
    const response = await fetch(`http://127.0.0.1:${server.port}/control/drop`, { method: "POST" });
    assert.equal(response.status, 204);
    assert.equal((await dropped.closed).code, 1006);

    await server.restart();
    const fresh = await writeLease({});
    assert.equal(await open(server, fresh.token).status, 101);
  });
});
