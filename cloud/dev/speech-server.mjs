#!/usr/bin/env node
// A live speech service of our own for development and tests. It speaks the page's live
// transcription protocol on 127.0.0.1, admits a socket only with a token whose lease the cloud
// functions wrote into the Firestore emulator, ends it when that lease is released or expires,
// and "hears" the tone language of toneWords.mjs.
//
// Run: node speech-server.mjs [--port N] (default 9311). Reads FIRESTORE_EMULATOR_HOST and
// TESVAR_CLOUD_PROJECT. Test controls: POST /control/goAway, /control/error, /control/drop,
// /control/restart (or the methods of startSpeechServer's result); GET /control/heard answers
// {"samples": N}, the audio samples every admitted socket sent so far.
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { fileURLToPath } from "node:url";
import { WebSocketServer } from "ws";
import { ToneRecognizer } from "./toneWords.mjs";

export const ENDPOINT_PATH = "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContentConstrained";
export const AUDIO_MIME_TYPE = "audio/pcm;rate=16000";
export const DEFAULT_PORT = 9311;
const MAX_MESSAGE_BYTES = 1 << 20;

const OWNER = { Authorization: "Bearer owner", "Content-Type": "application/json" };
// How often an open socket's lease is read again.
const LEASE_CHECK_MS = 1000;

const sha256Hex = (text) => createHash("sha256").update(text).digest("hex");

function firestoreValue(value) {
  if (!value || typeof value !== "object") return undefined;
  if ("stringValue" in value) return value.stringValue;
  if ("timestampValue" in value) return new Date(value.timestampValue);
  if ("nullValue" in value) return null;
  if ("integerValue" in value) return Number(value.integerValue);
  if ("booleanValue" in value) return value.booleanValue;
  return undefined;
}

const LEASE_ID = /^[A-Za-z0-9_-]{1,128}$/;

// The lease path a token names: <uid in base64url>.<leaseId>.<secret>, as the functions make it.
function leasePath(token) {
  const [owner64 = "", leaseId = "", secret = "", ...rest] = token.split(".");
  if (rest.length > 0 || !secret || !LEASE_ID.test(leaseId) || !/^[A-Za-z0-9_-]+$/.test(owner64)) return null;
  const uid = Buffer.from(owner64, "base64url").toString("utf8");
  if (!uid || uid.includes("/") || Buffer.from(uid, "utf8").toString("base64url") !== owner64) return null;
  return { uid, leaseId, path: `users/${encodeURIComponent(uid)}/liveLeases/${leaseId}` };
}

function readLeaseFields(document) {
  const field = (name) => firestoreValue(document.fields?.[name]);
  return {
    name: document.name,
    updateTime: document.updateTime,
    uid: field("uid"),
    leaseId: field("leaseId"),
    model: field("model"),
    language: field("language"),
    tokenSha256: field("tokenSha256"),
    expiresAt: field("expiresAt"),
    releasedAt: field("releasedAt"),
    usedAt: field("usedAt"),
  };
}

// The lease at `path` through the Firestore emulator's REST API, null when there is none, or
// the reason the read failed.
async function readLease(path, { firestore, project }) {
  const response = await fetch(`http://${firestore}/v1/projects/${project}/databases/(default)/documents/${path}`, { headers: OWNER });
  if (response.status === 404) return { lease: null };
  if (!response.ok) return { refused: `lease lookup failed (${response.status})` };
  return { lease: readLeaseFields(await response.json()) };
}

// Why a lease no longer admits audio, or null while it does.
function leaseEnded(lease, now) {
  if (!lease) return "gone";
  if (lease.releasedAt != null) return "released";
  if (!(lease.expiresAt instanceof Date) || lease.expiresAt.getTime() <= now.getTime()) return "expired";
  return null;
}

// Reads and claims the lease a token names, only at the path the functions write for the
// token's owner. Answers the lease, or the reason it is refused.
export async function claimLease(token, { firestore, project, now = new Date() }) {
  const named = leasePath(token);
  if (!named) return { refused: "malformed token" };
  const { lease, refused } = await readLease(named.path, { firestore, project });
  if (refused) return { refused };
  if (!lease || lease.uid !== named.uid || lease.leaseId !== named.leaseId || typeof lease.tokenSha256 !== "string")
    return { refused: "no such lease" };
  if (lease.tokenSha256 !== sha256Hex(token)) return { refused: "token mismatch" };
  const ended = leaseEnded(lease, now);
  if (ended) return { refused: ended };
  if (lease.usedAt != null) return { refused: "used" };
  if (typeof lease.model !== "string" || typeof lease.language !== "string") return { refused: "incomplete lease" };
  // The precondition makes two sockets racing for one token end with one winner.
  const write = {
    update: { name: lease.name, fields: { usedAt: { timestampValue: now.toISOString() } } },
    updateMask: { fieldPaths: ["usedAt"] },
    currentDocument: { updateTime: lease.updateTime },
  };
  const base = `http://${firestore}/v1/projects/${project}/databases/(default)/documents`;
  const claim = await fetch(`${base}:commit`, { method: "POST", headers: OWNER, body: JSON.stringify({ writes: [write] }) });
  if (!claim.ok) return { refused: "used" };
  return { lease: { ...lease, path: named.path } };
}

// Ends an admitted socket once its lease is released, removed or expired, as the real service
// ends a connection whose short-lived token has run out: at the expiry, and at the first check
// (every `everyMs`) that finds the lease released or gone. Answers the function that stops
// watching.
function watchLease(socket, lease, { firestore, project, everyMs, log }) {
  let checking = false;
  const end = (reason) => {
    stop();
    if (socket.readyState !== socket.OPEN) return;
    log(`closed 1008: lease ${reason}`);
    socket.close(1008, `lease ${reason}`);
  };
  const check = async () => {
    if (checking) return;
    checking = true;
    const read = await readLease(lease.path, { firestore, project }).catch(() => ({ refused: "unreachable" }));
    checking = false;
    // A failed read is tried again at the next check.
    if (read.refused) return;
    const ended = leaseEnded(read.lease, new Date());
    if (ended) end(ended);
  };
  // Timers take at most 2^31 - 1 ms; a later expiry is left to the checks.
  const expiry = setTimeout(() => end("expired"), Math.min(2 ** 31 - 1, Math.max(0, lease.expiresAt.getTime() - Date.now())));
  const poll = setInterval(() => void check(), everyMs);
  function stop() {
    clearTimeout(expiry);
    clearInterval(poll);
  }
  return stop;
}

function expectedLanguages(language) {
  return language === "auto" ? [] : [language];
}

function setupProblem(message, lease) {
  const setup = message.setup;
  if (!setup || typeof setup !== "object") return "the first message must be a setup";
  if (setup.model !== lease.model) return "setup names another model than the lease";
  const modalities = setup.generationConfig?.responseModalities;
  if (!Array.isArray(modalities) || modalities.length !== 1 || modalities[0] !== "TEXT") return "setup must ask for TEXT responses";
  const codes = setup.inputAudioTranscription?.languageCodes;
  const wanted = expectedLanguages(lease.language);
  if (!Array.isArray(codes) || codes.length !== wanted.length || codes.some((code, i) => code !== wanted[i]))
    return "setup languageCodes do not match the lease";
  return null;
}

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

function audioSamples(audio) {
  if (!audio || typeof audio !== "object") return { problem: "audio must be an object" };
  if (audio.mimeType !== AUDIO_MIME_TYPE) return { problem: `audio mimeType must be ${AUDIO_MIME_TYPE}` };
  if (typeof audio.data !== "string" || audio.data.length % 4 !== 0 || !BASE64.test(audio.data))
    return { problem: "audio data must be Base64" };
  const bytes = Buffer.from(audio.data, "base64");
  if (bytes.length % 2 !== 0) return { problem: "audio data must hold 16-bit samples" };
  const samples = new Int16Array(bytes.length / 2);
  for (let i = 0; i < samples.length; i += 1) samples[i] = bytes.readInt16LE(i * 2);
  return { samples };
}

// One admitted socket: setup, then audio until the end of the stream.
function serveSocket(socket, lease, { textReplies, log, onWord, onSamples }) {
  let ready = false;
  let ended = false;
  const reply = (message) => {
    if (socket.readyState !== socket.OPEN) return;
    const text = JSON.stringify(message);
    socket.send(textReplies ? text : Buffer.from(text), { binary: !textReplies });
  };
  const refuse = (reason) => {
    log(`closed 1007: ${reason}`);
    socket.close(1007, reason.slice(0, 120));
  };
  const recognizer = new ToneRecognizer((word) => {
    onWord(word, Date.now());
    reply({ serverContent: { inputTranscription: { text: word } } });
  });

  socket.on("message", (data) => {
    let message;
    try {
      message = JSON.parse(Buffer.isBuffer(data) ? data.toString("utf8") : Buffer.concat(data).toString("utf8"));
    } catch {
      return refuse("message is not JSON");
    }
    if (!message || typeof message !== "object" || Array.isArray(message)) return refuse("message is not an object");
    if (!ready) {
      const problem = setupProblem(message, lease);
      if (problem) return refuse(problem);
      ready = true;
      return reply({ setupComplete: {} });
    }
    const input = message.realtimeInput;
    if (!input || typeof input !== "object") return refuse("expected realtimeInput");
    if (ended) return refuse("audio after the end of the stream");
    if (input.audioStreamEnd === true) {
      ended = true;
      recognizer.flush();
      return reply({ serverContent: { turnComplete: true } });
    }
    const { samples, problem } = audioSamples(input.audio);
    if (problem) return refuse(problem);
    onSamples(samples.length);
    recognizer.push(samples);
  });
}

// Starts the server on 127.0.0.1. Port 0 picks a free one (tests).
export async function startSpeechServer({
  port = 0,
  host = "127.0.0.1",
  firestore = process.env.FIRESTORE_EMULATOR_HOST,
  project = process.env.TESVAR_CLOUD_PROJECT ?? "demo-tesvar",
  textReplies = false,
  leaseCheckMs = LEASE_CHECK_MS,
  log = () => {},
  // Benchmarks: each word heard, with the time it was heard.
  onWord = () => {},
} = {}) {
  if (!firestore) throw new Error("the speech server needs FIRESTORE_EMULATOR_HOST (host:port of the Firestore emulator)");
  const sockets = new Set();
  let heard = 0;
  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE_BYTES });
  let http;

  const broadcast = (message) => {
    for (const socket of sockets) if (socket.readyState === socket.OPEN) socket.send(Buffer.from(JSON.stringify(message)));
  };
  const controls = {
    goAway: () => broadcast({ goAway: { timeLeft: "0s" } }),
    error: () => broadcast({ error: { code: 500, message: "speech service failed", status: "INTERNAL" } }),
    drop: () => {
      for (const socket of sockets) socket.terminate();
    },
    restart: async () => {
      await stopListening();
      await listen();
    },
  };

  const handleRequest = (request, response) => {
    const { pathname } = new URL(request.url ?? "/", "http://speech.invalid");
    const control = pathname.startsWith("/control/") ? pathname.slice("/control/".length) : null;
    if (request.method === "GET" && control === "heard") {
      response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ samples: heard }));
      return;
    }
    if (request.method === "POST" && control && Object.hasOwn(controls, control)) {
      log(`control ${control}`);
      response.writeHead(204).end();
      void controls[control]();
      return;
    }
    response.writeHead(404, { "Content-Type": "text/plain" }).end("not found\n");
  };

  const handleUpgrade = (request, socket, head) => {
    // The query holds the token: only the path is ever logged.
    const url = new URL(request.url ?? "/", "http://speech.invalid");
    const deny = (status, reason) => {
      log(`upgrade ${url.pathname} refused ${status}: ${reason}`);
      socket.end(`HTTP/1.1 ${status} ${status === 401 ? "Unauthorized" : "Not Found"}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    };
    if (url.pathname !== ENDPOINT_PATH) return deny(404, "unknown path");
    const token = url.searchParams.get("access_token") ?? "";
    claimLease(token, { firestore, project }).then(
      (outcome) => {
        if (outcome.refused) return deny(401, outcome.refused);
        wss.handleUpgrade(request, socket, head, (ws) => {
          sockets.add(ws);
          const unwatch = watchLease(ws, outcome.lease, { firestore, project, everyMs: leaseCheckMs, log });
          const forget = () => {
            unwatch();
            sockets.delete(ws);
          };
          ws.on("close", forget);
          ws.on("error", forget);
          log(`upgrade ${url.pathname} admitted (model ${outcome.lease.model}, language ${outcome.lease.language})`);
          serveSocket(ws, outcome.lease, { textReplies, log, onWord, onSamples: (count) => (heard += count) });
        });
      },
      (failure) => deny(401, `lease lookup failed: ${failure instanceof Error ? failure.message : failure}`),
    );
  };

  const listen = () =>
    new Promise((resolve, reject) => {
      http = createServer(handleRequest);
      http.on("upgrade", handleUpgrade);
      http.once("error", reject);
      http.listen(port, host, () => {
        port = http.address().port;
        resolve();
      });
    });
  const stopListening = () =>
    new Promise((resolve) => {
      for (const socket of sockets) socket.terminate();
      sockets.clear();
      http.close(() => resolve());
      http.closeAllConnections();
    });

  await listen();
  return {
    get port() {
      return port;
    },
    get origin() {
      return `ws://${host}:${port}`;
    },
    ...controls,
    close: stopListening,
  };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const args = process.argv.slice(2);
  const portAt = args.indexOf("--port");
  const port = portAt >= 0 ? Number(args[portAt + 1]) : DEFAULT_PORT;
  const stamp = () => new Date().toISOString();
  const server = await startSpeechServer({
    port,
    textReplies: args.includes("--text-replies"),
    log: (line) => console.log(`[${stamp()}] [speech] ${line}`),
  });
  console.log(`[${stamp()}] [speech] listening on ${server.origin}`);
  const stop = () => server.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
