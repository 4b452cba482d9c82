// What closes a code block that a Markdown text leaves open at its end. Words the proxy adds
// after an answer the model cut inside a code block (why it stopped, the answer's sources, a
// note) would otherwise be shown as more of the code. A fence is a line of three or more
// backticks or tildes; it closes at a line of at least as many of the same character and nothing
// else. Indentation is allowed at any depth, since answers put code blocks inside list items.
const FENCE = /^[ \t>]*(`{3,}|~{3,})(.*)$/;

export function fenceClosing(text: string): string {
  let open: string | null = null;
  for (const line of text.split("\n")) {
    const match = FENCE.exec(line.replace(/\r$/, ""));
    if (!match) continue;
    const [, fence, rest] = match as unknown as [string, string, string];
    if (open === null) {
      // A backtick fence's info string holds no backtick: "```a```" is inline code.
      if (!(fence.startsWith("`") && rest.includes("`"))) open = fence;
    } else if (fence[0] === open[0] && fence.length >= open.length && rest.trim() === "") open = null;
  }
  if (open === null) return "";
  return `${text.endsWith("\n") ? "" : "\n"}${open}`;
}
