// The emulators' REST endpoints that tests use beside the SDK: resets, and reads that open no
// listen stream (the Firestore emulator can garble a listen stream that takes a new target
// while another client commits, and the SDK then backs off for a minute).

const OWNER = { Authorization: "Bearer owner" };
const CLEAR_TRIES = 5;

async function answerOf(what, request) {
  const answer = await request.catch((error) => {
    throw new Error(`${what} failed: ${String(error.cause ?? error)}`);
  });
  return answer;
}

async function expectOk(what, request) {
  const answer = await answerOf(what, request);
  if (!answer.ok) throw new Error(`${what} answered ${answer.status}: ${await answer.text()}`);
}

export function resetAuth(authOrigin, project) {
  return expectOk("Resetting the Auth emulator", fetch(`${authOrigin}/emulator/v1/projects/${project}/accounts`, { method: "DELETE" }));
}

// The emulator's clear fails with 500 when it notifies a listen stream that its client has just
// closed; what it had not cleared yet is cleared by the next try.
export async function resetFirestore(firestoreHost, project) {
  const url = `http://${firestoreHost}/emulator/v1/projects/${project}/databases/(default)/documents`;
  for (let attempt = 1; ; attempt++) {
    const answer = await answerOf("Resetting the Firestore emulator", fetch(url, { method: "DELETE" }));
    if (answer.ok) return;
    const text = await answer.text();
    if (answer.status < 500 || attempt === CLEAR_TRIES) throw new Error(`Resetting the Firestore emulator answered ${answer.status}: ${text}`);
    await new Promise((resolve) => setTimeout(resolve, 100 * attempt));
  }
}

function documentsUrl(firestoreHost, project, path) {
  return `http://${firestoreHost}/v1/projects/${project}/databases/(default)/documents/${path}`;
}

// One document as the REST API gives it (`fields` in its typed form), or null when missing.
export async function readDocument(firestoreHost, project, path) {
  const answer = await answerOf(`Reading ${path}`, fetch(documentsUrl(firestoreHost, project, path), { headers: OWNER }));
  if (answer.status === 404) return null;
  if (!answer.ok) throw new Error(`Reading ${path} answered ${answer.status}: ${await answer.text()}`);
  return answer.json();
}

// A collection's documents as the REST API gives them, every page.
export async function listDocuments(firestoreHost, project, collectionPath) {
  const documents = [];
  let pageToken = "";
  do {
    const query = `?pageSize=300${pageToken ? `&pageToken=${encodeURIComponent(pageToken)}` : ""}`;
    const answer = await answerOf(`Listing ${collectionPath}`, fetch(documentsUrl(firestoreHost, project, collectionPath) + query, { headers: OWNER }));
    if (!answer.ok) throw new Error(`Listing ${collectionPath} answered ${answer.status}: ${await answer.text()}`);
    const page = await answer.json();
    documents.push(...(page.documents ?? []));
    pageToken = page.nextPageToken ?? "";
  } while (pageToken);
  return documents;
}

// The ids of a collection's documents, sorted.
export async function listDocumentIds(firestoreHost, project, collectionPath) {
  const documents = await listDocuments(firestoreHost, project, collectionPath);
  return documents.map((document) => document.name.slice(document.name.lastIndexOf("/") + 1)).sort();
}

// A second client of a user, for tests that act beside the program: signs in to the Auth
// emulator with an unsigned Google ID token of these claims (the emulator reads them unverified,
// and the same `sub` is the same user) and answers the client's ID token.
export async function signInWithGoogleClaims(authOrigin, claims) {
  const url = `${authOrigin}/identitytoolkit.googleapis.com/v1/accounts:signInWithIdp?key=demo-api-key`;
  const postBody = new URLSearchParams({ id_token: JSON.stringify({ email_verified: true, ...claims }), providerId: "google.com" });
  const answer = await answerOf(
    "Signing in to the Auth emulator",
    fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ postBody: postBody.toString(), requestUri: "http://127.0.0.1", returnSecureToken: true }),
    }),
  );
  if (!answer.ok) throw new Error(`Signing in to the Auth emulator answered ${answer.status}: ${await answer.text()}`);
  return (await answer.json()).idToken;
}

// Calls a callable function of the Functions emulator as the client of that ID token; answers its result.
export async function callFunction(functionsOrigin, project, region, name, data, idToken) {
  const answer = await answerOf(
    `Calling ${name}`,
    fetch(`${functionsOrigin}/${project}/${region}/${name}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${idToken}` },
      body: JSON.stringify({ data }),
    }),
  );
  if (!answer.ok) throw new Error(`Calling ${name} answered ${answer.status}: ${await answer.text()}`);
  return (await answer.json()).result;
}
