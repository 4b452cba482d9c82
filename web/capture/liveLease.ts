import { httpsCallable, type Functions } from "firebase/functions";
import { RELEASE_TIMEOUT_MS, type LeaseCallables } from "./liveConnection";

// The token lease callables on the page's Firebase functions handle.
export function leaseCallables(functions: Functions): LeaseCallables {
  return {
    create: httpsCallable(functions, "createLiveTranscriptionToken"),
    release: httpsCallable(functions, "releaseLiveTranscriptionToken", { timeout: RELEASE_TIMEOUT_MS }),
  };
}
