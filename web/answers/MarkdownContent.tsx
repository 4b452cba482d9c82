import { memo, useRef } from "react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { createBlockSplitter, type BlockSplitter } from "./markdownBlocks";
import { markdownComponents, StreamingCode } from "./markdownComponents";

const remarkPlugins = [remarkGfm];

// One top-level block; memoised on its text, so finished blocks are not parsed again.
export const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} components={markdownComponents}>
      {text}
    </Markdown>
  );
});

const FENCE_LINE = /^(`{3,}|~{3,})([^\n]*)\n/;

// The language and code of a block that is one fenced code block at column 0 whose closing fence
// has not arrived, or null. Info strings with entities or escapes are left to the parser.
export function openCodeFence(block: string): { language: string; code: string } | null {
  const fence = FENCE_LINE.exec(block);
  const run = fence?.[1];
  const info = fence?.[2] ?? "";
  if (!fence || run === undefined || (run[0] === "`" && info.includes("`")) || /[&\\]/.test(info)) return null;
  const language = /^\w+/.exec(info.trim().split(/\s/)[0] ?? "")?.[0];
  const code = block.slice(fence[0].length);
  const closing = new RegExp(`^ {0,3}${run[0] === "`" ? "`" : "~"}{${run.length},}[ \\t]*$`, "m");
  if (language === undefined || closing.test(code)) return null;
  return { language, code: code.replace(/\n$/, "") };
}

// `open`: the last block of a text still growing, whose code fence may render in runs.
const Block = memo(function Block({ text, open }: { text: string; open: boolean }) {
  const fence = open ? openCodeFence(text) : null;
  if (!fence) return <MarkdownBlock text={text} />;
  return (
    <pre>
      <StreamingCode language={fence.language} code={fence.code} />
    </pre>
  );
});

// `streaming`: the text is still growing, so an open code block at its end may render in runs.
function MarkdownContentView({ content, streaming = false }: { content: string; streaming?: boolean }) {
  const splitter = useRef<BlockSplitter | null>(null);
  splitter.current ??= createBlockSplitter();
  const blocks = splitter.current.update(content);
  const last = blocks.length - 1;
  // The whole-text rendering puts a line break between top-level elements; so do the blocks.
  return (
    <>
      {blocks.flatMap((block, index) => {
        const shown = <Block key={index} text={block} open={streaming && index === last} />;
        return index === 0 ? [shown] : ["\n", shown];
      })}
    </>
  );
}

export const MarkdownContent = memo(MarkdownContentView);
export default MarkdownContent;
