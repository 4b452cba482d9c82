// Shapes of the native commands' arguments, results and event payloads as the page sees them;
// they come from the page interface's one description (shared/commands.json).
export type * from "./contract.generated";
