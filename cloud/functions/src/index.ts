// The callables of the Tesvar cloud project, all in asia-south1.
import { setGlobalOptions } from "firebase-functions/v2";
import { onCall, type CallableOptions, type CallableRequest } from "firebase-functions/v2/https";

import { callerIdToken, callerUid, refuseDeletedAccount } from "./caller";
import { deleteAccount, deleteMeeting as removeMeeting } from "./deletion";
import { requestData, screenRequest, type Data } from "./input";
import { createLease, releaseLease, tokenSource } from "./leases";
import { generateMeetingNotes as writeNotes } from "./notes";
import { aiProxyUrl, liveApiKey, liveApiOrigin, liveModel, liveTokenSource } from "./params";
import * as sessions from "./sessions";

setGlobalOptions({ region: "asia-south1" });

interface Call {
  uid: string;
  data: Data;
  request: CallableRequest<unknown>;
}

// Every callable: the caller signed in, with an account that was not deleted (only its deletion
// may be repeated), and data the SDK can decode.
function callable<T>(options: CallableOptions, handler: (call: Call) => Promise<T>, { deletedAccountMayCall = false } = {}) {
  const call = onCall(options, async (request) => {
    const uid = callerUid(request);
    if (!deletedAccountMayCall) await refuseDeletedAccount(uid);
    return handler({ uid, data: requestData(request), request });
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

export const createLiveTranscriptionToken = callable({ secrets: [liveApiKey] }, ({ uid, data }) =>
  createLease(uid, data, {
    source: tokenSource(liveTokenSource.value()),
    model: liveModel.value(),
    liveApiOrigin: liveApiOrigin.value(),
    liveApiKey: () => liveApiKey.value(),
  }),
);

export const releaseLiveTranscriptionToken = callable({}, ({ uid, data }) => releaseLease(uid, data));

export const generateMeetingNotes = callable({ timeoutSeconds: 180 }, ({ uid, data, request }) =>
  writeNotes(uid, callerIdToken(request), data, aiProxyUrl.value()),
);

export const deleteMeeting = callable({}, ({ uid, data }) => removeMeeting(uid, data));

export const deleteMyAccount = callable({}, ({ uid }) => deleteAccount(uid), { deletedAccountMayCall: true });
