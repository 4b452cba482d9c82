export const DEV_BUCKET: string;
export function startReleasesServer(options?: {
  root?: string;
  port?: number;
  bucket?: string;
}): Promise<{ origin: string; bucket: string; close(): Promise<void> }>;
