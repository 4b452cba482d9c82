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

// One request on the page's record store, in the page. The connection is closed whatever
// happens, so that the page's own rewrite or deletion of the database never waits for a test,
// and a store that is not there reads as empty instead of being created empty by the test.
function recordsRequest([operation, key, value]) {
  return new Promise((resolve, reject) => {
    let missing = false;
    const open = indexedDB.open("tesvar-meetings");
    open.onupgradeneeded = () => {
      missing = true;
      /** @type {IDBTransaction} */ (open.transaction).abort();
    };
    open.onblocked = () => reject(new Error("the record store is held open elsewhere"));
    open.onerror = () => {
      if (!missing) reject(open.error);
      else if (operation === "put") reject(new Error("the page has no record store"));
      else resolve(operation === "keys" ? [] : null);
    };
    open.onsuccess = () => {
      const db = open.result;
      const end = (settle) => (result) => {
        db.close();
        settle(result);
      };
      try {
        const transaction = db.transaction("records", operation === "put" ? "readwrite" : "readonly");
        const store = transaction.objectStore("records");
        const request = operation === "put" ? store.put({ key, value }) : operation === "get" ? store.get(key) : store.getAllKeys();
        transaction.oncomplete = () =>
          end(resolve)(operation === "get" ? (request.result?.value ?? null) : operation === "keys" ? request.result.map(String) : undefined);
        transaction.onabort = () => end(reject)(transaction.error ?? new Error("the record store's transaction was aborted"));
      } catch (error) {
        end(reject)(error);
      }
    };
  });
}

export function storeRecord(page, key, value) {
  return page.evaluate(recordsRequest, ["put", key, value]);
}

export function readRecord(page, key) {
  return page.evaluate(recordsRequest, ["get", key, null]);
}

export function storedKeys(page) {
  return page.evaluate(recordsRequest, ["keys", null, null]);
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
