import { createHash, randomBytes } from "node:crypto";

import { GoogleAuthProvider, signInWithCredential } from "firebase/auth";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { DEV_ACCOUNT, startOAuthServer } from "../dev/oauth-server.mjs";
import { startReleasesServer } from "../dev/releases-server.mjs";
import { client, closeClients } from "./stack";

const base64url = (bytes: Buffer) => bytes.toString("base64url");

describe("the OAuth stand-in", () => {
  let server: { origin: string; close(): Promise<void> };
  const clientId = "dev-client";
  const clientSecret = "dev-secret";
  const redirectUri = "http://127.0.0.1:45678";
  const verifier = base64url(randomBytes(64));
  const challenge = base64url(createHash("sha256").update(verifier).digest());

  beforeAll(async () => {
    server = await startOAuthServer({ clientId, clientSecret, port: 0 });
  });
  afterAll(() => server.close());

  const authorize = (overrides: Record<string, string | null> = {}) => {
    const query = new URLSearchParams();
    const fields = {
      client_id: clientId,
      redirect_uri: redirectUri,
      response_type: "code",
      scope: "openid email profile",
      state: "st/ate",
      code_challenge: challenge,
      code_challenge_method: "S256",
      ...overrides,
    };
    for (const [key, value] of Object.entries(fields)) if (value !== null) query.set(key, value);
    return fetch(`${server.origin}/o/oauth2/v2/auth?${query}`, { redirect: "manual" });
  };
  const code = async () => new URL((await authorize()).headers.get("location") ?? "").searchParams.get("code") ?? "";
  const exchange = (fields: Record<string, string>) =>
    fetch(`${server.origin}/token`, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({
        client_id: clientId,
        client_secret: clientSecret,
        redirect_uri: redirectUri,
        grant_type: "authorization_code",
        code_verifier: verifier,
        ...fields,
      }),
    });

  it("redirects at once with a code and the state", async () => {
    const answer = await authorize();
    expect(answer.status).toBe(302);
    const location = new URL(answer.headers.get("location") ?? "");
    expect(location.origin).toBe(redirectUri);
    expect(location.searchParams.get("state")).toBe("st/ate");
    expect(location.searchParams.get("code")).toMatch(/^[A-Za-z0-9_-]{32}$/);
  });

  it.each([
    [{ client_id: "someone-else" }],
    [{ redirect_uri: "https://evil.example/cb" }],
    [{ redirect_uri: "http://10.0.0.1:8000" }],
    [{ redirect_uri: "http://127.0.0.1" }],
    [{ response_type: "token" }],
    [{ code_challenge_method: "plain" }],
    [{ code_challenge: null }],
  ])("refuses %j without redirecting", async (overrides) => {
    const answer = await authorize(overrides);
    expect(answer.status).toBe(400);
    expect(answer.headers.get("location")).toBeNull();
  });

  it("exchanges a code once for an ID token whose claims are the development account", async () => {
    const once = await code();
    const answer = await exchange({ code: once });
    expect(answer.status).toBe(200);
    const { id_token: idToken } = (await answer.json()) as { id_token: string };
    const [header, claims, signature] = idToken.split(".");
    expect(JSON.parse(Buffer.from(header ?? "", "base64url").toString())).toEqual({ alg: "none", typ: "JWT" });
    expect(JSON.parse(Buffer.from(claims ?? "", "base64url").toString())).toMatchObject({
      aud: clientId,
      sub: DEV_ACCOUNT.sub,
      email: DEV_ACCOUNT.email,
      email_verified: true,
    });
    expect(signature).toBe("");
    expect((await exchange({ code: once })).status).toBe(400);
  });

  it.each([
    [{ code_verifier: "wrong" }, 400],
    [{ redirect_uri: "http://127.0.0.1:1" }, 400],
    [{ client_secret: "guess" }, 401],
    [{ grant_type: "refresh_token" }, 400],
  ])("refuses an exchange with %j, and the code is spent", async (fields, status) => {
    const once = await code();
    expect((await exchange({ code: once, ...fields })).status).toBe(status);
    expect((await exchange({ code: once })).status).toBe(400);
  });

  it("the Auth emulator signs the development account in with its ID token", async () => {
    const { id_token: idToken } = (await (await exchange({ code: await code() })).json()) as { id_token: string };
    const signer = client();
    const { user } = await signInWithCredential(signer.auth, GoogleAuthProvider.credential(idToken));
    expect(user.email).toBe(DEV_ACCOUNT.email);
    expect(user.displayName).toBe(DEV_ACCOUNT.name);
    await closeClients(signer);
  });
});

describe("the releases server", () => {
  let server: { origin: string; bucket: string; close(): Promise<void> };
  beforeAll(async () => {
    server = await startReleasesServer({ port: 0 });
  });
  afterAll(() => server.close());

  const object = (name: string, alt = "media") =>
    fetch(`${server.origin}/v0/b/${server.bucket}/o/${encodeURIComponent(name)}?alt=${alt}`);

  it("answers the release manifest to anyone, across origins", async () => {
    const answer = await object("releases/latest.json");
    expect(answer.status).toBe(200);
    expect(answer.headers.get("access-control-allow-origin")).toBe("*");
    expect(await answer.json()).toHaveProperty("linux_appimage.version");
  });

  it.each([["releases/../../oauth-server.mjs"], ["storage/releases/latest.json"], ["releases/missing.json"]])(
    "answers %s with 404",
    async (name) => {
      expect((await object(name)).status).toBe(404);
    },
  );

  it("answers 404 without alt=media", async () => {
    expect((await object("releases/latest.json", "json")).status).toBe(404);
  });
});
