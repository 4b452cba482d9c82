// Stands in for Google's OAuth 2.0 endpoints in development and tests, for the desktop flow
// (authorization code, loopback redirect, PKCE S256):
//   GET  /o/oauth2/v2/auth   checks client_id, a loopback http redirect_uri, response_type=code
//                            and an S256 code_challenge, then redirects at once (no account
//                            picker) for the development account with a one-use code and state
//   POST /token              form body: code, client_id, client_secret, redirect_uri,
//                            grant_type=authorization_code, code_verifier; answers
//                            {access_token, token_type, expires_in, scope, id_token}, the ID
//                            token an unsigned JWT ("alg": "none") whose claims the Auth
//                            emulator reads without verifying
// Refusals: the authorization endpoint answers 400 with a text page (like Google, it never
// redirects to an address it has not accepted); the token endpoint answers 400/401 with
// {error, error_description}.
//
// In-process (tests): `const server = await startOAuthServer({ clientId, clientSecret, account,
// port: 0 })` gives { origin, close() }; `account` = {sub, email, name, picture} (defaults:
// DEV_ACCOUNT). From the shell: node oauth-server.mjs --port <p>, the client from
// TESVAR_DEV_OAUTH_CLIENT_ID and TESVAR_DEV_OAUTH_CLIENT_SECRET. The program reaches it through
// GOOGLE_OAUTH_AUTHORIZATION_ORIGIN and GOOGLE_OAUTH_TOKEN_ORIGIN = its origin.
import { createHash, randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import { readBody } from "./read-body.mjs";

export const DEV_ACCOUNT = Object.freeze({
  sub: "tesvar-dev-user",
  email: "developer@tesvar.test",
  name: "Tesvar Developer",
  picture: "",
});

export const AUTHORIZATION_PATH = "/o/oauth2/v2/auth";
const CODE_LIFETIME_MS = 5 * 60 * 1000;

const base64url = (bytes) => Buffer.from(bytes).toString("base64url");

export function unsignedIdToken(claims) {
  return `${base64url(JSON.stringify({ alg: "none", typ: "JWT" }))}.${base64url(JSON.stringify(claims))}.`;
}

// http://127.0.0.1:<port>, http://[::1]:<port> or http://localhost:<port>, nothing else.
export function isLoopbackRedirect(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  return (
    url.protocol === "http:" &&
    ["127.0.0.1", "[::1]", "localhost"].includes(url.hostname) &&
    url.port !== "" &&
    url.username === "" &&
    url.password === ""
  );
}

export function startOAuthServer({ clientId, clientSecret, account = DEV_ACCOUNT, port = 0, now = Date.now } = {}) {
  if (!clientId || !clientSecret) throw new Error("the OAuth stand-in needs a client id and a client secret");
  const codes = new Map(); // code -> { redirectUri, challenge, expires }

  function authorize(url, response) {
    const query = url.searchParams;
    const refuse = (reason) => {
      response.writeHead(400, { "Content-Type": "text/plain; charset=utf-8" });
      response.end(`Authorization refused: ${reason}\n`);
    };
    if (query.get("client_id") !== clientId) return refuse("unknown client_id.");
    const redirectUri = query.get("redirect_uri") ?? "";
    if (!isLoopbackRedirect(redirectUri)) return refuse("redirect_uri must be a loopback http address with a port.");
    if (query.get("response_type") !== "code") return refuse("response_type must be code.");
    if (query.get("code_challenge_method") !== "S256") return refuse("code_challenge_method must be S256.");
    const challenge = query.get("code_challenge") ?? "";
    if (!/^[A-Za-z0-9_-]{43}$/.test(challenge)) return refuse("code_challenge must be 43 characters of URL-safe Base64.");
    for (const [code, entry] of codes) if (entry.expires <= now()) codes.delete(code);
    const code = base64url(randomBytes(24));
    codes.set(code, { redirectUri, challenge, expires: now() + CODE_LIFETIME_MS });
    const target = new URL(redirectUri);
    target.searchParams.set("code", code);
    if (query.has("state")) target.searchParams.set("state", query.get("state"));
    response.writeHead(302, { Location: target.toString(), "Cache-Control": "no-store" });
    response.end();
  }

  async function token(request, response) {
    const answer = (status, body) => {
      response.writeHead(status, { "Content-Type": "application/json", "Cache-Control": "no-store" });
      response.end(JSON.stringify(body));
    };
    let form;
    try {
      form = new URLSearchParams(await readBody(request, 64 * 1024));
    } catch {
      return answer(400, { error: "invalid_request", error_description: "Unreadable body." });
    }
    // One use, whatever follows.
    const code = form.get("code") ?? "";
    const entry = codes.get(code);
    codes.delete(code);
    if (form.get("client_id") !== clientId || form.get("client_secret") !== clientSecret)
      return answer(401, { error: "invalid_client", error_description: "Unknown client or wrong secret." });
    if (form.get("grant_type") !== "authorization_code")
      return answer(400, { error: "unsupported_grant_type", error_description: "Only authorization_code is supported." });
    if (!entry || entry.expires <= now())
      return answer(400, { error: "invalid_grant", error_description: "Unknown, used or expired code." });
    if (form.get("redirect_uri") !== entry.redirectUri)
      return answer(400, { error: "invalid_grant", error_description: "redirect_uri differs from the authorization request." });
    const verifier = form.get("code_verifier") ?? "";
    if (base64url(createHash("sha256").update(verifier, "ascii").digest()) !== entry.challenge)
      return answer(400, { error: "invalid_grant", error_description: "code_verifier does not match the code_challenge." });
    const issued = Math.floor(now() / 1000);
    answer(200, {
      access_token: base64url(randomBytes(24)),
      token_type: "Bearer",
      expires_in: 3600,
      scope: "openid email profile",
      id_token: unsignedIdToken({
        iss: "https://accounts.google.com",
        aud: clientId,
        sub: account.sub,
        email: account.email,
        email_verified: true,
        name: account.name,
        picture: account.picture,
        iat: issued,
        exp: issued + 3600,
      }),
    });
  }

  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    if (request.method === "GET" && url.pathname === AUTHORIZATION_PATH) return authorize(url, response);
    if (request.method === "POST" && url.pathname === "/token")
      return token(request, response).catch(() => {
        if (!response.headersSent) response.writeHead(500);
        response.end();
      });
    response.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" });
    response.end("Not found\n");
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      const { port: bound } = server.address();
      resolve({
        origin: `http://127.0.0.1:${bound}`,
        close: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(() => done());
          }),
      });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({ options: { port: { type: "string" } } });
  const started = await startOAuthServer({
    clientId: process.env.TESVAR_DEV_OAUTH_CLIENT_ID,
    clientSecret: process.env.TESVAR_DEV_OAUTH_CLIENT_SECRET,
    port: Number(values.port ?? 0),
  });
  console.log(`OAuth stand-in listening on ${started.origin} for ${DEV_ACCOUNT.email}`);
  for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => started.close().then(() => process.exit(0)));
}
