import type { LiveLink } from "../capture/liveController";

// A speech connection that stays connected until cancelled, pumps nothing and finishes with no
// words of its own.
export function standInLink(): LiveLink {
  let connected = true;
  return {
    isConnected: () => connected,
    startAudioPump() {},
    pauseAudioPump() {},
    finish: async () => null,
    cancel() {
      connected = false;
    },
  };
}
