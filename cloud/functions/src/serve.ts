// The callables of the contract (shared/callables.json), each served under its name: a handler
// per callable, none missing and none more, each answering its contract answer.
import { onCall, type CallableFunction, type CallableOptions } from "firebase-functions/v2/https";

import { TIMEOUT_SECONDS, type AnswerOf, type CallableName } from "./callables.generated";
import { callerUid, refuseDeletedAccount } from "./caller";
import { requestData, screenRequest, type CallData } from "./input";

export interface Call<N extends CallableName> {
  uid: string;
  // The request's fields as sent: read through the checks of ./input.
  data: CallData<N>;
}

export type Handler<N extends CallableName> = (call: Call<N>) => Promise<AnswerOf<N>>;

export interface Served<N extends CallableName> {
  handler: Handler<N>;
  secrets?: CallableOptions["secrets"];
  // Only the deletion of an account may be repeated after it was deleted.
  deletedAccountMayCall?: boolean;
}

export type Handlers = { [N in CallableName]: Handler<N> | Served<N> };
export type ServedCallables = { [N in CallableName]: CallableFunction<unknown, Promise<AnswerOf<N>>> };

// Every callable: the caller signed in, with an account that was not deleted, and data the SDK
// can decode.
function callable<N extends CallableName>(name: N, served: Served<N>) {
  const timeoutSeconds = TIMEOUT_SECONDS[name];
  const options: CallableOptions = { ...(served.secrets ? { secrets: served.secrets } : {}), ...(timeoutSeconds ? { timeoutSeconds } : {}) };
  const call = onCall(options, async (request) => {
    const uid = callerUid(request);
    if (!served.deletedAccountMayCall) await refuseDeletedAccount(uid);
    return served.handler({ uid, data: requestData(request) as CallData<N> });
  });
  const screened = (request: Parameters<typeof call>[0], response: Parameters<typeof call>[1]) => {
    screenRequest(request);
    return call(request, response);
  };
  // The emulator and a deployment read what onCall attached (the endpoint, run, ...).
  return Object.defineProperties(screened, Object.getOwnPropertyDescriptors(call)) as unknown as typeof call;
}

export function serveCallables(handlers: Handlers): ServedCallables {
  const served: Partial<Record<CallableName, unknown>> = {};
  for (const name of Object.keys(handlers) as CallableName[]) {
    const entry = handlers[name] as Handler<typeof name> | Served<typeof name>;
    served[name] = callable(name, typeof entry === "function" ? { handler: entry } : entry);
  }
  return served as ServedCallables;
}
