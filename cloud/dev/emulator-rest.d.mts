export declare function resetAuth(authOrigin: string, project: string): Promise<void>;
export declare function resetFirestore(firestoreHost: string, project: string): Promise<void>;
export interface RestDocument {
  name: string;
  fields?: Record<string, { nullValue?: null; timestampValue?: string; stringValue?: string; integerValue?: string; booleanValue?: boolean }>;
}
export declare function readDocument(firestoreHost: string, project: string, path: string): Promise<RestDocument | null>;
export declare function listDocuments(firestoreHost: string, project: string, collectionPath: string): Promise<RestDocument[]>;
export declare function listDocumentIds(firestoreHost: string, project: string, collectionPath: string): Promise<string[]>;
export declare function signInWithGoogleClaims(authOrigin: string, claims: { sub: string; email?: string; name?: string }): Promise<string>;
export declare function callFunction(
  functionsOrigin: string,
  project: string,
  region: string,
  name: string,
  data: Record<string, unknown>,
  idToken: string,
): Promise<unknown>;
