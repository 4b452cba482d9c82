// Text shown as it is, beyond the bounds of Markdown rendering or after it failed: escaped by
// React, its line breaks and spaces kept.
export function PlainText({ text }: { text: string }) {
  return <p className="markdown-plain">{text}</p>;
}
