import { createHash } from "node:crypto";
import { createServer, type IncomingHttpHeaders } from "node:http";
import type { AddressInfo } from "node:net";

import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { setupMessage } from "../../web/capture/liveSetup";
import { createLease } from "../functions/src/leases";
import { owner, resetStack, twoUsersAndNobody } from "./stack";

const sha256 = (text: string) => createHash("sha256").update(text).digest("hex");

describe("live-transcription leases", () => {
  const people = twoUsersAndNobody();

  const stored = (uid: string, leaseId: string) =>
    owner(async (db) => (await db.doc(`users/${uid}/liveLeases/${leaseId}`).get()).data());

  it("a lease keeps the token's hash, never the token, and a development token names its lease's path", async () => {
    const lease = await people.ana.call("createLiveTranscriptionToken", { language: "en-US" });
    const [owner64, leaseId, secret = ""] = lease.token.split(".");
    expect(Buffer.from(owner64 ?? "", "base64url").toString()).toBe(people.ana.user.uid);
    expect(leaseId).toBe(lease.leaseId);
    expect(secret.length).toBeGreaterThan(40);
    expect(lease.model).toMatch(/^models\/\S+$/);
    const data = await stored(people.ana.user.uid, lease.leaseId);
    expect(data).toMatchObject({
      uid: people.ana.user.uid,
      leaseId: lease.leaseId,
      model: lease.model,
      language: "en-US",
      tokenSha256: sha256(lease.token),
      releasedAt: null,
      usedAt: null,
    });
    expect(JSON.stringify(data)).not.toContain(secret);
    expect(data?.expiresAt.toMillis()).toBeGreaterThan(data?.createdAt.toMillis());
  });

  it("a new lease releases the old one; releasing twice keeps the first release; another's lease is untouched", async () => {
    const first = await people.ana.call("createLiveTranscriptionToken", { language: "auto" });
    const theirs = await people.ben.call("createLiveTranscriptionToken", { language: "auto" });
    const second = await people.ana.call("createLiveTranscriptionToken", { language: "auto" });
    expect((await stored(people.ana.user.uid, first.leaseId))?.releasedAt).not.toBeNull();
    expect((await stored(people.ana.user.uid, second.leaseId))?.releasedAt).toBeNull();

    await people.ana.call("releaseLiveTranscriptionToken", { leaseId: second.leaseId });
    const released = (await stored(people.ana.user.uid, second.leaseId))?.releasedAt;
    expect(released).not.toBeNull();
    await people.ana.call("releaseLiveTranscriptionToken", { leaseId: second.leaseId });
    expect((await stored(people.ana.user.uid, second.leaseId))?.releasedAt.isEqual(released)).toBe(true);

    expect(await people.ana.outcome("releaseLiveTranscriptionToken", { leaseId: theirs.leaseId })).toBe("not-found");
    expect((await stored(people.ben.user.uid, theirs.leaseId))?.releasedAt).toBeNull();
  });

  it.each([
    ["createLiveTranscriptionToken", { language: "auto" }, "signed out", "unauthenticated"],
    ["releaseLiveTranscriptionToken", { leaseId: "x" }, "signed out", "unauthenticated"],
    ["createLiveTranscriptionToken", { language: 42 }, "ana", "invalid-argument"],
    ["createLiveTranscriptionToken", { language: "english please" }, "ana", "invalid-argument"],
    ["createLiveTranscriptionToken", { language: "" }, "ana", "invalid-argument"],
    ["releaseLiveTranscriptionToken", {}, "ana", "invalid-argument"],
    ["releaseLiveTranscriptionToken", { leaseId: "../x" }, "ana", "invalid-argument"],
    ["releaseLiveTranscriptionToken", { leaseId: "missing" }, "ana", "not-found"],
  ] as const)("%s with %j as %s: %s", async (name, data, who, code) => {
    expect(await (who === "ana" ? people.ana : people.nobody).outcome(name, data)).toBe(code);
  });
});

describe("production leases: tokens minted by the Live API", () => {
  let seen: { headers: IncomingHttpHeaders; body: Record<string, unknown> }[] = [];
  let status = 200;
  const endpoint = createServer((request, response) => {
    let text = "";
    request.on("data", (chunk) => (text += chunk));
    request.on("end", () => {
      seen.push({ headers: request.headers, body: { path: request.url, ...JSON.parse(text) } });
      response.writeHead(status, { "Content-Type": "application/json" });
      response.end(JSON.stringify(status === 200 ? { name: "auth_tokens/minted-1" } : { error: { code: status } }));
    });
  });
  let origin = "";

  beforeEach(async () => {
    await resetStack();
    seen = [];
    status = 200;
    if (!endpoint.listening) await new Promise<void>((done) => endpoint.listen(0, "127.0.0.1", done));
    origin = `http://127.0.0.1:${(endpoint.address() as AddressInfo).port}`;
  });
  afterEach(() => new Promise<void>((done) => (endpoint.listening ? endpoint.close(() => done()) : done())));

  const settings = () => ({ source: "live-api" as const, model: "live-model", liveApiOrigin: origin, liveApiKey: () => "server-key" });

  it("asks for a one-use token with the server's key and leases it", async () => {
    const lease = await createLease("ana", { language: "auto" }, settings());
    expect(lease).toMatchObject({ token: "auth_tokens/minted-1", model: "models/live-model" });
    expect(seen).toHaveLength(1);
    expect(seen[0]?.headers["x-goog-api-key"]).toBe("server-key");
    expect(seen[0]?.body).toMatchObject({ path: "/v1alpha/auth_tokens", uses: 1, expireTime: expect.any(String), newSessionExpireTime: expect.any(String) });
    const data = await owner(async (db) => (await db.doc(`users/ana/liveLeases/${lease.leaseId}`).get()).data());
    expect(data?.tokenSha256).toBe(sha256("auth_tokens/minted-1"));
  });

  // A token with a setup and no field mask holds the whole session to that setup, whatever the
  // connection asks for; the page's own setup message must then ask for that same session.
  it.each([["auto"], ["en-US"]])("locks the token to the lease's model and transcription (%s), the setup the page sends", async (language) => {
    const lease = await createLease("ana", { language }, settings());
    const body = seen[0]?.body ?? {};
    expect(body).not.toHaveProperty("fieldMask");
    expect(body.bidiGenerateContentSetup).toEqual({
      model: "models/live-model",
      generationConfig: { responseModalities: ["TEXT"] },
      inputAudioTranscription: { languageCodes: language === "auto" ? [] : [language], mode: "SMART" },
    });
    expect(body.bidiGenerateContentSetup).toEqual(JSON.parse(setupMessage(lease.model, language)).setup);
  });

  it("a refused token request fails as unavailable and leases nothing", async () => {
    status = 403;
    await expect(createLease("ana", { language: "auto" }, settings())).rejects.toMatchObject({ code: "unavailable" });
    expect(await owner(async (db) => (await db.collection("users/ana/liveLeases").get()).size)).toBe(0);
  });
});
