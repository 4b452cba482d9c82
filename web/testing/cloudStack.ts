// The local stack's test kit (cloud/dev/local-stack.mjs) for the page's tests and bench pages:
// its clients built with the page's own copy of the Web SDK, so that a test can hand them to the
// page's code, and calling the callables by the page's copy of their contract.
import * as app from "firebase/app";
import * as auth from "firebase/auth";
import * as firestore from "firebase/firestore";
import * as functions from "firebase/functions";
import { firebaseTestClients, type EmulatorClient as KitClient, type OwnerFirestore as KitOwner } from "../../cloud/dev/local-stack.mjs";
import { REGION, type Callables } from "../account/callables.generated";

const sdk = { app, auth, firestore, functions };

export type EmulatorClient = KitClient<typeof sdk, Callables>;
export type OwnerFirestore = KitOwner<typeof sdk>;

export const { emulatorClient, ownerFirestore, signInTestUser } = firebaseTestClients<typeof sdk, Callables>(sdk, REGION);

export { documentIds, processStack, resetEmulators } from "../../cloud/dev/local-stack.mjs";
