// The built page in Chromium, signed in against the local cloud stack through the fake host,
// and raw access to its record store (as another window's provider writes):
//
//   await context.addInitScript(signInHandlers, { sub, email })   the fake host's sign-in
//   const { page, uid } = await openSignedIn(context, url)        signs in through the header
//       when the shared auth storage holds no user yet ("/" only), answers the uid
//   await storeRecord(page, key, value) / await readRecord(page, key) / await storedKeys(page)
//   await writeCloudDocument(stack, path, fields)                 a Firestore document as its owner

// The fake host signs in with an unsigned Google ID token, which the Auth emulator accepts.
export function signInHandlers({ sub, email }) {
  const fake = /** @type {any} */ (window).__TESVAR_INTERNALS__?.__fake;
  if (!fake) return;
  fake.handlers.google_oauth_sign_in = () => ({ idToken: JSON.stringify({ sub, email, email_verified: true }) });
  fake.handlers.auth_set_token = () => null;
  fake.handlers.get_opacity = () => 0.8;
  fake.handlers.update_content_dimensions = () => null;
  fake.handlers.show_main_window = () => null;
  // As WebKit's storage does: localStorage emptied, files and all.
  fake.handlers.clear_local_storage = () => {
    localStorage.clear();
    return null;
  };
}

// The uid from the last ID token the page handed to the host.
export async function signedInUid(page) {
  await page.waitForFunction(() => /** @type {any} */ (window).__TESVAR_INTERNALS__.__fake.calls.some((call) => call.cmd === "auth_set_token" && call.args.token), null, { timeout: 20_000 });
  const token = await page.evaluate(() => /** @type {any} */ (window).__TESVAR_INTERNALS__.__fake.calls.filter((call) => call.cmd === "auth_set_token" && call.args.token).at(-1).args.token);
  return JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString()).user_id;
}

export async function openSignedIn(context, url) {
  const page = await context.newPage();
  await page.goto(url);
  if (new URL(url).search === "") {
    const state = await page.waitForFunction(
      () =>
        /** @type {any} */ (window).__TESVAR_INTERNALS__.__fake.calls.some((call) => call.cmd === "auth_set_token" && call.args.token)
          ? "signed-in"
          : document.querySelector(".header-sign-in:not([disabled])")
            ? "signed-out"
            : null,
      null,
      { timeout: 20_000 },
    );
    if ((await state.jsonValue()) === "signed-out") await page.evaluate(() => /** @type {HTMLElement} */ (document.querySelector(".header-sign-in")).click());
  }
  return { page, uid: await signedInUid(page) };
}

export function storeRecord(page, key, value) {
  return page.evaluate(
    ([key, value]) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("tesvar-meetings", 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const transaction = open.result.transaction("records", "readwrite");
          transaction.objectStore("records").put({ key, value });
          transaction.oncomplete = () => resolve(open.result.close());
          transaction.onerror = () => reject(transaction.error);
        };
      }),
    [key, value],
  );
}

export function readRecord(page, key) {
  return page.evaluate(
    (key) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("tesvar-meetings", 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const request = open.result.transaction("records").objectStore("records").get(key);
          request.onsuccess = () => resolve(request.result?.value ?? null);
          request.onerror = () => reject(request.error);
        };
      }),
    key,
  );
}

export function storedKeys(page) {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("tesvar-meetings", 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const request = open.result.transaction("records").objectStore("records").getAllKeys();
          request.onsuccess = () => resolve(request.result.map(String));
          request.onerror = () => reject(request.error);
        };
      }),
  );
}

function firestoreValue(value) {
  if (typeof value === "string") return { stringValue: value };
  if (typeof value === "boolean") return { booleanValue: value };
  if (Number.isInteger(value)) return { integerValue: String(value) };
  if (typeof value === "number") return { doubleValue: value };
  throw new Error(`no Firestore value for ${JSON.stringify(value)}`);
}

export async function writeCloudDocument(stack, path, fields) {
  const response = await fetch(`${stack.firestoreOrigin}/v1/projects/${stack.project}/databases/(default)/documents/${path}`, {
    method: "PATCH",
    headers: { Authorization: "Bearer owner", "Content-Type": "application/json" },
    body: JSON.stringify({ fields: Object.fromEntries(Object.entries(fields).map(([name, value]) => [name, firestoreValue(value)])) }),
  });
  if (!response.ok) throw new Error(`writing ${path} answered ${response.status}: ${await response.text()}`);
}
