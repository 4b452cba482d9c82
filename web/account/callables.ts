// The callables on a functions handle, by the names, requests and answers of their contract
// (shared/callables.json, generated into ./callables.generated.ts); the page's own calls go
// through ./call.
import { httpsCallable, type Functions, type HttpsCallable } from "firebase/functions";
import { TIMEOUT_SECONDS, type AnswerOf, type CallableName, type RequestOf } from "./callables.generated";

// A callable that runs longer than the SDK's 70 s is waited for as long as it may run, and the
// way there and back.
const ROUND_TRIP_MS = 10_000;

// The callable `name` on a functions handle; `timeout` (ms) is a limit of the caller's own.
export function callable<N extends CallableName>(functions: Functions, name: N, timeout?: number): HttpsCallable<RequestOf<N>, AnswerOf<N>> {
  const runs = TIMEOUT_SECONDS[name];
  const limit = timeout ?? (runs === undefined ? undefined : runs * 1000 + ROUND_TRIP_MS);
  return httpsCallable<RequestOf<N>, AnswerOf<N>>(functions, name, limit === undefined ? undefined : { timeout: limit });
}
