// Sessions: users/<uid>/sessions/<id>, written by these functions only. The user document's
// activeSessionId names the running one and changes in the same transaction as the session.
import { Timestamp, type DocumentData, type DocumentSnapshot } from "firebase-admin/firestore";
import { HttpsError } from "firebase-functions/v2/https";

import type { AnswerOf, Session, SessionEnd, UserDocument } from "./callables.generated";
import { refuseDeletedAccount } from "./caller";
import { documentId, optionalObject, optionalText, type CallData } from "./input";
import { db, isoOrNull, sessions, userDoc } from "./store";

export const ACTIVE_SESSION_EXISTS = "You already have an active session. Please end it first.";

const ACTIVE_SESSION = "activeSessionId" satisfies keyof UserDocument;
const activeSession = (id: string | null): Pick<UserDocument, typeof ACTIVE_SESSION> => ({ activeSessionId: id });

function sessionAnswer(snapshot: DocumentSnapshot<DocumentData>): Session {
  const data = snapshot.data() ?? {};
  const answer: Session = {
    id: snapshot.id,
    userId: String(data.userId ?? ""),
    isActive: data.isActive === true,
    startedAt: isoOrNull(data.startedAt),
    endedAt: isoOrNull(data.endedAt),
    pausedAt: isoOrNull(data.pausedAt),
    createdAt: isoOrNull(data.createdAt),
    updatedAt: isoOrNull(data.updatedAt),
    durationSeconds: typeof data.durationSeconds === "number" ? data.durationSeconds : 0,
    status: String(data.status ?? ""),
  };
  if (typeof data.interviewRole === "string" && data.interviewRole) answer.interviewRole = data.interviewRole;
  if (typeof data.interviewCompany === "string" && data.interviewCompany) answer.interviewCompany = data.interviewCompany;
  return answer;
}

export async function startSession(uid: string, data: CallData<"startSession">): Promise<AnswerOf<"startSession">> {
  optionalObject(data, "jobContext");
  const user = userDoc(uid);
  const fresh = sessions(uid).doc();
  await db().runTransaction(async (transaction) => {
    await refuseDeletedAccount(uid, transaction);
    const userSnapshot = await transaction.get(user);
    if (!userSnapshot.exists)
      throw new HttpsError("failed-precondition", "Your account is still being set up. Please try again in a moment.");
    const activeId = userSnapshot.get(ACTIVE_SESSION);
    if (typeof activeId === "string" && activeId) {
      const active = await transaction.get(sessions(uid).doc(activeId));
      if (active.exists && active.get("isActive") === true) throw new HttpsError("failed-precondition", ACTIVE_SESSION_EXISTS);
    }
    const now = Timestamp.now();
    transaction.create(fresh, {
      userId: uid,
      isActive: true,
      startedAt: now,
      endedAt: null,
      pausedAt: null,
      createdAt: now,
      updatedAt: now,
      durationSeconds: 0,
      status: "active",
    });
    transaction.update(user, activeSession(fresh.id));
  });
  return { session: sessionAnswer(await fresh.get()) };
}

export async function getActiveSession(uid: string): Promise<AnswerOf<"getActiveSession">> {
  const userSnapshot = await userDoc(uid).get();
  const activeId = userSnapshot.get(ACTIVE_SESSION);
  if (typeof activeId !== "string" || !activeId) return { session: null };
  const active = await sessions(uid).doc(activeId).get();
  if (!active.exists || active.get("isActive") !== true) return { session: null };
  return { session: sessionAnswer(active) };
}

// Ending an ended session answers its stored end, so a retried call changes nothing.
export async function endSession(uid: string, data: CallData<"endSession">): Promise<SessionEnd> {
  const sessionId = documentId(data, "sessionId");
  const reason = optionalText(data, "reason", "user", 64);
  const user = userDoc(uid);
  const session = sessions(uid).doc(sessionId);
  return db().runTransaction(async (transaction) => {
    const [sessionSnapshot, userSnapshot] = await Promise.all([transaction.get(session), transaction.get(user)]);
    if (!sessionSnapshot.exists) throw new HttpsError("not-found", "Session not found.");
    if (sessionSnapshot.get("isActive") !== true) {
      const stored = sessionAnswer(sessionSnapshot);
      return { sessionId, endedAt: stored.endedAt, durationSeconds: stored.durationSeconds, status: stored.status };
    }
    const now = Timestamp.now();
    const startedAt = sessionSnapshot.get("startedAt");
    const startMillis = startedAt instanceof Timestamp ? startedAt.toMillis() : now.toMillis();
    const durationSeconds = Math.max(0, Math.floor((now.toMillis() - startMillis) / 1000));
    transaction.update(session, { isActive: false, endedAt: now, updatedAt: now, durationSeconds, status: "ended", endReason: reason });
    if (userSnapshot.exists && userSnapshot.get(ACTIVE_SESSION) === sessionId) transaction.update(user, activeSession(null));
    return { sessionId, endedAt: now.toDate().toISOString(), durationSeconds, status: "ended" };
  });
}
