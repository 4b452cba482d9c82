import { describe, expect, it } from "vitest";

import { REGION } from "../functions/src/callables.generated";
import { project, twoUsersAndNobody } from "./stack";

// Bad input to any callable answers invalid-argument with a sentence naming the field, before
// anything is read or written.
describe("malformed callable input", () => {
  const people = twoUsersAndNobody();

  it.each([
    ["endSession", "sessionId", { sessionId: "\ud800", reason: "user" }],
    ["endSession", "reason", { sessionId: "s1", reason: "user\udfff" }],
    ["releaseLiveTranscriptionToken", "leaseId", { leaseId: "lease\udc00" }],
    ["generateMeetingNotes", "meetingId", { meetingId: "\udbffm1" }],
    ["deleteMeeting", "meetingId", { meetingId: "m\ud83d" }],
  ] as const)("%s with a lone surrogate in %s", async (name, field, data) => {
    const failure = await people.ana.call(name, data).catch((error: Error & { code?: string }) => error);
    expect(failure).toMatchObject({ code: "functions/invalid-argument" });
    expect((failure as Error).message).toContain(field);
  });

  // Sent as the callable protocol's raw JSON: the Web SDK's own encoder would overflow first.
  const raw = async (name: string, dataJson: string) => {
    const answer = await fetch(`http://${process.env.TESVAR_FUNCTIONS_EMULATOR}/${project}/${REGION}/${name}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${await people.ana.user.getIdToken()}`, "Content-Type": "application/json" },
      body: `{"data":${dataJson}}`,
    });
    return { status: answer.status, body: (await answer.json()) as { error?: { status: string; message: string } } };
  };
  const nested = (depth: number, open: string, close: string, inner: string) => open.repeat(depth) + inner + close.repeat(depth);

  it.each([
    ["startSession", "jobContext", `{"jobContext":${nested(10_000, '{"a":', "}", "{}")}}`],
    ["deleteMeeting", "meetingId", `{"meetingId":${nested(10_000, "[", "]", "1")}}`],
    ["getActiveSession", "The request", nested(10_000, "[", "]", "1")],
    ["endSession", "sessionId", '{"sessionId":{"@type":"type.googleapis.com/google.protobuf.Struct"}}'],
    ["startSession", "jobContext", '{"jobContext":{"role":{"@type":"type.googleapis.com/google.protobuf.Int64Value","value":"many"}}}'],
  ])("%s with input the SDK cannot decode names %s", async (name, field, dataJson) => {
    const { status, body } = await raw(name, dataJson);
    expect(status).toBe(400);
    expect(body.error?.status).toBe("INVALID_ARGUMENT");
    expect(body.error?.message).toContain(field);
  });

  it("input nested a few levels deep, and an encoded number, are still accepted", async () => {
    const number = '{"@type":"type.googleapis.com/google.protobuf.Int64Value","value":"7"}';
    const { status } = await raw("startSession", `{"jobContext":${nested(8, '{"a":', "}", number)}}`);
    expect(status).toBe(200);
  });
});
