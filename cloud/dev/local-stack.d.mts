type Environment = Record<string, string | undefined>;

export interface EmulatorStack {
  project: string;
  authOrigin: string; // http://127.0.0.1:<port>
  firestoreHost: string; // 127.0.0.1:<port>
  firestoreOrigin: string; // http://127.0.0.1:<port>
  functionsHost: string; // 127.0.0.1:<port>
  functionsOrigin: string; // http://127.0.0.1:<port>
  aiProxyUrl: string; // empty when TESVAR_CLOUD_AI_PROXY_URL is not set
}

export type RunningStack = (EmulatorStack & { missing?: undefined }) | ({ missing: string } & { [K in keyof EmulatorStack]?: undefined });

export declare const STACK_VARIABLES: readonly string[];
export declare function missingVariables(env: Environment, also?: readonly string[]): string[] | null;
export declare function requireVariables(env: Environment, also?: readonly string[]): void;
export declare function emulatorStack(env: Environment): EmulatorStack;
export declare function processStack(): EmulatorStack;
export declare function runningStack(env?: Environment): RunningStack;
export declare function connectSources(stack: EmulatorStack): string[];
export declare function hostAndPort(address: string): [string, number];
export declare function resetEmulators(stack: Pick<EmulatorStack, "project" | "authOrigin" | "firestoreHost">): Promise<void>;
export declare function documentIds(stack: EmulatorStack, collectionPath: string): Promise<string[]>;

// The Web SDK's modules as the clients call them; each caller passes its own copy, whose types
// the clients then carry (only the functions' results are read here).
type SdkFunction<R = unknown> = (...parameters: never[]) => R;
export interface FirebaseSdk {
  app: { initializeApp: SdkFunction; deleteApp: SdkFunction<Promise<void>> };
  auth: {
    initializeAuth: SdkFunction;
    inMemoryPersistence: unknown;
    connectAuthEmulator: SdkFunction<void>;
    signInWithCredential: SdkFunction<Promise<{ user: unknown }>>;
    GoogleAuthProvider: { credential: SdkFunction };
  };
  firestore: { initializeFirestore: SdkFunction; memoryLocalCache: SdkFunction; connectFirestoreEmulator: SdkFunction<void> };
  functions: { getFunctions: SdkFunction; connectFunctionsEmulator: SdkFunction<void>; httpsCallable: SdkFunction };
}

// The callables' contract: a request and an answer by name.
export type CallableContract<C> = { [N in keyof C]: { request: unknown; answer: unknown } };

type AppOf<S extends FirebaseSdk> = ReturnType<S["app"]["initializeApp"]>;
type AuthOf<S extends FirebaseSdk> = ReturnType<S["auth"]["initializeAuth"]>;
type FirestoreOf<S extends FirebaseSdk> = ReturnType<S["firestore"]["initializeFirestore"]>;
type FunctionsOf<S extends FirebaseSdk> = ReturnType<S["functions"]["getFunctions"]>;
type UserOf<S extends FirebaseSdk> = Awaited<ReturnType<S["auth"]["signInWithCredential"]>>["user"];

export interface EmulatorClient<S extends FirebaseSdk, C extends CallableContract<C>> {
  app: AppOf<S>;
  auth: AuthOf<S>;
  db: FirestoreOf<S>;
  functions: FunctionsOf<S>;
  // The callable's data.
  call<N extends keyof C & string>(name: N, data: C[N]["request"]): Promise<C[N]["answer"]>;
  // The code of the callable's failure ("not-found", ...), or "ok"; for any data, also data the
  // contract does not allow.
  outcome(name: keyof C & string, data?: unknown): Promise<string>;
  close(): Promise<void>;
}

export interface OwnerFirestore<S extends FirebaseSdk> {
  db: FirestoreOf<S>;
  close(): Promise<void>;
}

export interface TestUser {
  sub: string;
  email?: string;
  name?: string;
  picture?: string;
}

export interface FirebaseTestClients<S extends FirebaseSdk, C extends CallableContract<C>> {
  emulatorClient(stack: EmulatorStack, name: string): EmulatorClient<S, C>;
  ownerFirestore(stack: EmulatorStack, name: string): OwnerFirestore<S>;
  signInTestUser(auth: AuthOf<S>, who: TestUser): Promise<UserOf<S>>;
}

export declare function firebaseTestClients<S extends FirebaseSdk, C extends CallableContract<C>>(sdk: S, region: string): FirebaseTestClients<S, C>;

// A request the development model was sent.
export interface ModelRequest {
  model: string;
  body: {
    contents: { role: string; parts: Record<string, unknown>[] }[];
    systemInstruction?: { parts: { text: string }[] };
    tools?: unknown[];
    generationConfig?: Record<string, unknown>;
  };
}

export interface DevelopmentModel {
  state(): Promise<{ requests: number; abandoned: number; wordMs: number; last: ModelRequest | null }>;
  pace(wordMs: number): Promise<unknown>;
  // The next generation: a status, or a text of its own, ended with another reason to stop
  // (null: none), broken after some pieces, held until release().
  next(script: { status?: number; text?: string; finishReason?: string | null; dropAfter?: number; hold?: boolean }): Promise<unknown>;
  release(): Promise<unknown>;
}

export declare function developmentModelAt(origin: string): DevelopmentModel;
