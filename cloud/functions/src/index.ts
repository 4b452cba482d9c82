// The functions of the Tesvar cloud project, all in asia-south1: the callables and the AI proxy.
import { setGlobalOptions } from "firebase-functions/v2";
import { onCall, onRequest, type CallableRequest } from "firebase-functions/v2/https";

import { serveAiProxy } from "./aiProxy";
import { callerUid } from "./caller";
import { deleteAccount, deleteMeeting as removeMeeting } from "./deletion";
import { requestData } from "./input";
import { createLease, releaseLease, tokenSource } from "./leases";
import { generateMeetingNotes as writeNotes } from "./notes";
import { geminiApiKey, liveApiOrigin, liveModel, liveTokenSource } from "./params";
import * as sessions from "./sessions";

setGlobalOptions({ region: "asia-south1" });

const caller = (request: CallableRequest<unknown>) => ({ uid: callerUid(request), data: requestData(request.data) });

export const startSession = onCall((request) => {
  const { uid, data } = caller(request);
  return sessions.startSession(uid, data);
});

export const getActiveSession = onCall((request) => {
  const { uid } = caller(request);
  return sessions.getActiveSession(uid);
});

export const endSession = onCall((request) => {
  const { uid, data } = caller(request);
  return sessions.endSession(uid, data);
});

export const createLiveTranscriptionToken = onCall({ secrets: [geminiApiKey] }, (request) => {
  const { uid, data } = caller(request);
  return createLease(uid, data, {
    source: tokenSource(liveTokenSource.value()),
    model: liveModel.value(),
    liveApiOrigin: liveApiOrigin.value(),
    liveApiKey: () => geminiApiKey.value(),
  });
});

export const releaseLiveTranscriptionToken = onCall((request) => {
  const { uid, data } = caller(request);
  return releaseLease(uid, data);
});

export const generateMeetingNotes = onCall({ timeoutSeconds: 180, secrets: [geminiApiKey] }, (request) => {
  const { uid, data } = caller(request);
  return writeNotes(uid, data);
});

export const deleteMeeting = onCall((request) => {
  const { uid, data } = caller(request);
  return removeMeeting(uid, data);
});

export const deleteMyAccount = onCall((request) => {
  const { uid } = caller(request);
  return deleteAccount(uid);
});

// A streamed answer may run for minutes.
export const aiProxy = onRequest({ timeoutSeconds: 540, secrets: [geminiApiKey] }, serveAiProxy);
