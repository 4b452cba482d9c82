// The workspace's callables: the answer is the function's data.
import { cloudFunctions } from "../account/firebase";

export interface GeneratedNotes {
  notes: string;
  notesRevision: number;
}

async function call<T>(name: string, request: object): Promise<T> {
  const { sdk, functions } = await cloudFunctions();
  const { data } = await sdk.httpsCallable(functions, name)(request);
  return data as T;
}

export const generateMeetingNotes = (meetingId: string) => call<GeneratedNotes>("generateMeetingNotes", { meetingId });
export const deleteMeeting = (meetingId: string) => call<unknown>("deleteMeeting", { meetingId });
export const deleteMyAccount = () => call<unknown>("deleteMyAccount", {});
