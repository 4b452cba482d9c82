import { memo, useRef } from "react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import type { Root } from "mdast";
import type { VFile } from "vfile";
import { createBlockSplitter, type BlockSplitter } from "./markdownBlocks";
import { loneCodeFence, MAX_MARKDOWN_ANSWER_CHARS, MAX_TREE_DEPTH, treeDepth, withinMarkdownBounds } from "./markdownBounds";
import { Code, markdownComponents, StreamingCode } from "./markdownComponents";
import { PlainText } from "./PlainText";

// A tree nested past the bound becomes the block's text, so that no recursive step after the
// parser (to HTML elements, to React elements, the renderer's own) meets it.
function boundTreeDepth() {
  return (tree: Root, file: VFile): Root | undefined =>
    treeDepth(tree) > MAX_TREE_DEPTH
      ? { type: "root", children: [{ type: "paragraph", data: { hProperties: { className: ["markdown-plain"] } }, children: [{ type: "text", value: String(file) }] }] }
      : undefined;
}

const remarkPlugins = [remarkGfm, boundTreeDepth];

// One top-level block; memoised on its text, so finished blocks are not parsed again. A block
// that is one code fence skips the parser (it renders as the parser's output would); beyond the
// bounds, the text shows as it is.
export const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  const within = withinMarkdownBounds(text);
  const fence = loneCodeFence(text, !within);
  if (fence)
    return (
      <pre>
        <Code className={fence.language === undefined ? undefined : `language-${fence.language}`}>{fence.code === "" ? "" : `${fence.code}\n`}</Code>
      </pre>
    );
  if (!within) return <PlainText text={text} />;
  return (
    <Markdown remarkPlugins={remarkPlugins} components={markdownComponents}>
      {text}
    </Markdown>
  );
});

// The language and code of a block that is one fenced code block at column 0 whose closing fence
// has not arrived, or null.
export function openCodeFence(block: string): { language: string; code: string } | null {
  const fence = loneCodeFence(block, true);
  const language = /^\w+/.exec(fence?.language ?? "")?.[0];
  return fence && !fence.closed && language !== undefined ? { language, code: fence.code } : null;
}

// `open`: the last block of a text still growing, whose code fence may render in runs; `plain`:
// the block starts past the part of the answer rendered as Markdown.
const Block = memo(function Block({ text, open, plain }: { text: string; open: boolean; plain: boolean }) {
  if (plain) return <PlainText text={text} />;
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
  let start = 0;
  // The whole-text rendering puts a line break between top-level elements; so do the blocks.
  return (
    <>
      {blocks.flatMap((block, index) => {
        const shown = <Block key={index} text={block} open={streaming && index === last} plain={start > MAX_MARKDOWN_ANSWER_CHARS} />;
        start += block.length;
        return index === 0 ? [shown] : ["\n", shown];
      })}
    </>
  );
}

export const MarkdownContent = memo(MarkdownContentView);
export default MarkdownContent;
