// @vitest-environment node
import { expect, test } from "vitest";
import { liveApiOrigin } from "../vite.config";

test.each([
  ["", ""],
  ["wss://live.example.com", "wss://live.example.com"],
  ["wss://live.example.com:8443/", "wss://live.example.com:8443"],
  ["ws://127.0.0.1:9311", "ws://127.0.0.1:9311"],
  ["ws://[::1]:9311", "ws://[::1]:9311"],
  ["ws://localhost:9311", "ws://localhost:9311"],
])("the page build takes %j", (value, origin) => {
  expect(liveApiOrigin(value)).toBe(origin);
});

test.each([
  "ws://live.example.com",
  "ws://192.168.1.5:9311",
  "https://live.example.com",
  "wss://live.example.com/path",
  "wss://live.example.com?key=1",
  "wss://user:secret@live.example.com",
  "live.example.com",
])("the page build refuses %j", (value) => {
  expect(() => liveApiOrigin(value)).toThrow("VITE_LIVE_API_ORIGIN must be wss://host[:port]");
});
