export interface DevAccount {
  sub: string;
  email: string;
  name: string;
  picture: string;
}
export const DEV_ACCOUNT: Readonly<DevAccount>;
export const AUTHORIZATION_PATH: string;
export function isLoopbackRedirect(text: string): boolean;
export function unsignedIdToken(claims: Record<string, unknown>): string;
export function startOAuthServer(options: {
  clientId: string;
  clientSecret: string;
  account?: DevAccount;
  port?: number;
  now?: () => number;
}): Promise<{ origin: string; close(): Promise<void> }>;
