// The functions of the Tesvar cloud project, all in asia-south1: the callables and the AI proxy.
import { setGlobalOptions } from "firebase-functions/v2";
import { onCall, onRequest, type CallableOptions } from "firebase-functions/v2/https";

import { serveAiProxy } from "./aiProxy";
import { callerUid, refuseDeletedAccount } from "./caller";
import { deleteAccount, deleteMeeting as removeMeeting } from "./deletion";
import { requestData, screenRequest, type Data } from "./input";
import { createLease, releaseLease, tokenSource } from "./leases";
import { generateMeetingNotes as writeNotes } from "./notes";
import { geminiApiKey, liveApiOrigin, liveModel, liveTokenSource } from "./params";
import * as sessions from "./sessions";

setGlobalOptions({ region: "asia-south1" });

interface Call {
  uid: string;
  data: Data;
}

// Every callable: the caller signed in, with an account that was not deleted (only its deletion
// may be repeated), and data the SDK can decode.
function callable<T>(options: CallableOptions, handler: (call: Call) => Promise<T>, { deletedAccountMayCall = false } = {}) {
  const call = onCall(options, async (request) => {
    const uid = callerUid(request);
    if (!deletedAccountMayCall) await refuseDeletedAccount(uid);
    return handler({ uid, data: requestData(request) });
  });
  const screened = (request: Parameters<typeof call>[0], response: Parameters<typeof call>[1]) => {
    screenRequest(request);
    return call(request, response);
  };
  // The emulator and a deployment read what onCall attached (the endpoint, run, ...).
  return Object.defineProperties(screened, Object.getOwnPropertyDescriptors(call)) as unknown as typeof call;
}

export const startSession = callable({}, ({ uid, data }) => sessions.startSession(uid, data));

export const getActiveSession = callable({}, ({ uid }) => sessions.getActiveSession(uid));

export const endSession = callable({}, ({ uid, data }) => sessions.endSession(uid, data));

export const createLiveTranscriptionToken = callable({ secrets: [geminiApiKey] }, ({ uid, data }) =>
  createLease(uid, data, {
    source: tokenSource(liveTokenSource.value()),
    model: liveModel.value(),
    liveApiOrigin: liveApiOrigin.value(),
    liveApiKey: () => geminiApiKey.value(),
  }),
);

export const releaseLiveTranscriptionToken = callable({}, ({ uid, data }) => releaseLease(uid, data));

export const generateMeetingNotes = callable({ timeoutSeconds: 180, secrets: [geminiApiKey] }, ({ uid, data }) =>
  writeNotes(uid, data),
);

export const deleteMeeting = callable({}, ({ uid, data }) => removeMeeting(uid, data));

export const deleteMyAccount = callable({}, ({ uid }) => deleteAccount(uid), { deletedAccountMayCall: true });

// A streamed answer may run for minutes.
export const aiProxy = onRequest({ timeoutSeconds: 540, secrets: [geminiApiKey] }, serveAiProxy);
