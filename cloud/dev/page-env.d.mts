export function localCloudPageEnv(env?: Record<string, string | undefined>): Record<string, string>;
