import { describe, expect, it } from "vitest";

import { localCloudFrom } from "./firebase.config";

describe("localCloudFrom", () => {
  it("splits the build variables into the SDK's emulator settings", () => {
    expect(localCloudFrom("http://127.0.0.1:9402", "127.0.0.1:9404", "localhost:9403")).toEqual({
      authOrigin: "http://127.0.0.1:9402",
      firestoreHost: "127.0.0.1",
      firestorePort: 9404,
      functionsHost: "localhost",
      functionsPort: 9403,
    });
  });

  it.each([
    ["https://127.0.0.1:9402", "127.0.0.1:9404", "127.0.0.1:9403", "VITE_LOCAL_CLOUD_AUTH_ORIGIN"],
    ["http://10.0.0.2:9402", "127.0.0.1:9404", "127.0.0.1:9403", "VITE_LOCAL_CLOUD_AUTH_ORIGIN"],
    ["http://127.0.0.1:9402", "", "127.0.0.1:9403", "VITE_LOCAL_CLOUD_FIRESTORE"],
    ["http://127.0.0.1:9402", "127.0.0.1:9404", "example.com:9403", "VITE_LOCAL_CLOUD_FUNCTIONS"],
    ["http://127.0.0.1:9402", "127.0.0.1:70000", "127.0.0.1:9403", "VITE_LOCAL_CLOUD_FIRESTORE"],
  ])("refuses %s / %s / %s, naming %s", (auth, firestore, functions, name) => {
    expect(() => localCloudFrom(auth, firestore, functions)).toThrow(name);
  });
});
