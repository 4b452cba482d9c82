import type { Functions } from "firebase/functions";
import { callable } from "../account/callables";
import { RELEASE_TIMEOUT_MS, type LeaseCallables } from "./liveConnection";

// The token lease callables on the page's Firebase functions handle.
export function leaseCallables(functions: Functions): LeaseCallables {
  return {
    create: callable(functions, "createLiveTranscriptionToken"),
    release: callable(functions, "releaseLiveTranscriptionToken", RELEASE_TIMEOUT_MS),
  };
}
