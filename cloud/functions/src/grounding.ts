// Where a web-searched answer came from, as the generative-language API reports it in each
// candidate's groundingMetadata: the pages it drew on (groundingChunks[].web {uri, title}) and
// the searches it ran (webSearchQueries). The answer ends with them as Markdown, so that the
// overlay shows them as they stand: Google's grounding terms ask a product to show a grounded
// answer's searches. The metadata is outside input: only web addresses become links, and every
// title and query is shown as plain text.

export interface Grounding {
  // Address → title, in the order the answer first named them.
  sources: Map<string, string>;
  queries: Set<string>;
}

export const noGrounding = (): Grounding => ({ sources: new Map(), queries: new Set() });

const TEXT_LIMIT = 200;
const SEARCH = "https://www.google.com/search?q=";

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

// One line of well-formed text within TEXT_LIMIT characters, never cut inside a surrogate pair.
function oneLine(value: unknown): string {
  if (typeof value !== "string") return "";
  const text = value.replace(LONE_SURROGATE, "\uFFFD").replace(/\s+/g, " ").trim();
  if (text.length <= TEXT_LIMIT) return text;
  let end = TEXT_LIMIT - 1;
  if (isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
  return `${text.slice(0, end)}…`;
}

// An http(s) address, written so that nothing in it ends the Markdown link early.
function webAddress(value: unknown): string | null {
  if (typeof value !== "string") return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") return null;
  return url.href.replace(/\(/g, "%28").replace(/\)/g, "%29");
}

// Text that Markdown shows as it is inside a link's brackets: no emphasis, code, links or HTML.
const linkText = (text: string) => text.replace(/[\\`*_[\]<>&~|]/g, "\\$&");

// Adds what one chunk's metadata names; a later chunk may name more.
export function addGrounding(into: Grounding, metadata: unknown): void {
  if (!isObject(metadata)) return;
  const { groundingChunks, webSearchQueries } = metadata;
  for (const chunk of Array.isArray(groundingChunks) ? groundingChunks : []) {
    const web = isObject(chunk) ? chunk.web : undefined;
    if (!isObject(web)) continue;
    const address = webAddress(web.uri);
    if (address && !into.sources.has(address)) into.sources.set(address, oneLine(web.title) || new URL(address).hostname);
  }
  for (const query of Array.isArray(webSearchQueries) ? webSearchQueries : []) {
    const text = oneLine(query);
    if (text) into.queries.add(text);
  }
}

// The answer's last piece: its sources as a numbered list of links and its searches as links to
// Google Search; empty when the answer was not grounded.
export function groundingMarkdown({ sources, queries }: Grounding): string {
  const blocks: string[] = [];
  if (sources.size > 0)
    blocks.push(["**Sources**", ...[...sources].map(([address, title], index) => `${index + 1}. [${linkText(title)}](${address})`)].join("\n"));
  if (queries.size > 0)
    blocks.push(`**Searches:** ${[...queries].map((query) => `[${linkText(query)}](${SEARCH}${encodeURIComponent(query)})`).join(" · ")}`);
  return blocks.length > 0 ? `\n\n${blocks.join("\n\n")}` : "";
}
