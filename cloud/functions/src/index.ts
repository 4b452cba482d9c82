// The functions of the Tesvar cloud project, all in the contract's region: the callables and the
// AI proxy. Exported as one object, so that the served callables are exactly the contract's.
import { setGlobalOptions } from "firebase-functions/v2";
import { onRequest } from "firebase-functions/v2/https";

import { serveAiProxy } from "./aiProxy";
import { REGION } from "./callables.generated";
import { deleteAccount, deleteMeeting } from "./deletion";
import { createLease, releaseLease, tokenSource } from "./leases";
import { generateMeetingNotes } from "./notes";
import { geminiApiKey, liveApiOrigin, liveModel, liveTokenSource } from "./params";
import { serveCallables } from "./serve";
import * as sessions from "./sessions";

setGlobalOptions({ region: REGION });

export = {
  ...serveCallables({
    startSession: ({ uid, data }) => sessions.startSession(uid, data),
    getActiveSession: ({ uid }) => sessions.getActiveSession(uid),
    endSession: ({ uid, data }) => sessions.endSession(uid, data),
    createLiveTranscriptionToken: {
      secrets: [geminiApiKey],
      handler: ({ uid, data }) =>
        createLease(uid, data, {
          source: tokenSource(liveTokenSource.value()),
          model: liveModel.value(),
          liveApiOrigin: liveApiOrigin.value(),
          liveApiKey: () => geminiApiKey.value(),
        }),
    },
    releaseLiveTranscriptionToken: ({ uid, data }) => releaseLease(uid, data),
    generateMeetingNotes: { secrets: [geminiApiKey], handler: ({ uid, data }) => generateMeetingNotes(uid, data) },
    deleteMeeting: ({ uid, data }) => deleteMeeting(uid, data),
    deleteMyAccount: { deletedAccountMayCall: true, handler: ({ uid }) => deleteAccount(uid) },
  }),
  // A streamed answer may run for minutes.
  aiProxy: onRequest({ timeoutSeconds: 540, secrets: [geminiApiKey] }, serveAiProxy),
};
