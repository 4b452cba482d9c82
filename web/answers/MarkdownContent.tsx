import { memo, useRef } from "react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { createBlockSplitter, type BlockSplitter } from "./markdownBlocks";
import { markdownComponents } from "./markdownComponents";

const remarkPlugins = [remarkGfm];

// One top-level block; memoised on its text, so finished blocks are not parsed again.
export const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} components={markdownComponents}>
      {text}
    </Markdown>
  );
});

function MarkdownContentView({ content }: { content: string }) {
  const splitter = useRef<BlockSplitter | null>(null);
  splitter.current ??= createBlockSplitter();
  const blocks = splitter.current.update(content);
  // The whole-text rendering puts a line break between top-level elements; so do the blocks.
  return <>{blocks.flatMap((block, index) => (index === 0 ? [<MarkdownBlock key={index} text={block} />] : ["\n", <MarkdownBlock key={index} text={block} />]))}</>;
}

export const MarkdownContent = memo(MarkdownContentView);
export default MarkdownContent;
