/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_FIREBASE_API_KEY?: string;
  readonly VITE_FIREBASE_AUTH_DOMAIN?: string;
  readonly VITE_FIREBASE_PROJECT_ID?: string;
  readonly VITE_FIREBASE_STORAGE_BUCKET?: string;
  readonly VITE_FIREBASE_MESSAGING_SENDER_ID?: string;
  readonly VITE_FIREBASE_APP_ID?: string;
  readonly VITE_LIVE_API_ORIGIN?: string;
  readonly VITE_LOCAL_CLOUD_AUTH_ORIGIN?: string;
  readonly VITE_LOCAL_CLOUD_FIRESTORE?: string;
  readonly VITE_LOCAL_CLOUD_FUNCTIONS?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
