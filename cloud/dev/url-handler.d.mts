export function execArgument(text: string): string;
export function installUrlHandler(options: {
  folder: string;
  signInOrigin: string;
  program: string;
  base?: Record<string, string | undefined>;
}): Promise<{ env: { XDG_DATA_DIRS: string; XDG_CONFIG_DIRS: string } }>;
