// The capture's chunks read inside the web process: the program's page extension gives the main
// frame of the program's own page this function, which drains the running capture right here
// (the same capture, the same chunks and error texts as the read command). It answers the texts,
// an error text, or null when it cannot reach the capture; then, and where there is no such
// function (another browser, a page of the fake host), the command answers.

type CaptureRead = () => string[] | string | null;

declare global {
  interface Window {
    __TESVAR_CAPTURE_READ__?: CaptureRead;
  }
}

export function readCaptureInPage(): Promise<string[]> | undefined {
  const read = typeof window === "undefined" ? undefined : window.__TESVAR_CAPTURE_READ__;
  if (typeof read !== "function") return undefined;
  const answer = read();
  if (Array.isArray(answer)) return Promise.resolve(answer);
  if (typeof answer === "string") return Promise.reject(answer);
  return undefined;
}
