import { memo, type ComponentPropsWithoutRef, type ReactNode } from "react";
import type { Components, ExtraProps } from "react-markdown";
import { PrismLight as SyntaxHighlighter } from "react-syntax-highlighter";
import bash from "react-syntax-highlighter/dist/esm/languages/prism/bash";
import cpp from "react-syntax-highlighter/dist/esm/languages/prism/cpp";
import csharp from "react-syntax-highlighter/dist/esm/languages/prism/csharp";
import css from "react-syntax-highlighter/dist/esm/languages/prism/css";
import go from "react-syntax-highlighter/dist/esm/languages/prism/go";
import java from "react-syntax-highlighter/dist/esm/languages/prism/java";
import javascript from "react-syntax-highlighter/dist/esm/languages/prism/javascript";
import json from "react-syntax-highlighter/dist/esm/languages/prism/json";
import jsx from "react-syntax-highlighter/dist/esm/languages/prism/jsx";
import markdown from "react-syntax-highlighter/dist/esm/languages/prism/markdown";
import markup from "react-syntax-highlighter/dist/esm/languages/prism/markup";
import python from "react-syntax-highlighter/dist/esm/languages/prism/python";
import rust from "react-syntax-highlighter/dist/esm/languages/prism/rust";
import sql from "react-syntax-highlighter/dist/esm/languages/prism/sql";
import tsx from "react-syntax-highlighter/dist/esm/languages/prism/tsx";
import typescript from "react-syntax-highlighter/dist/esm/languages/prism/typescript";
import vscDarkPlus from "react-syntax-highlighter/dist/esm/styles/prism/vsc-dark-plus";
import { CopyCodeButton } from "./CopyCodeButton";
import { MAX_HIGHLIGHTED_CODE_CHARS } from "./markdownBounds";

const GRAMMARS = { javascript, typescript, tsx, jsx, python, bash, json, css, html: markup, markup, markdown, sql, go, rust, java, cpp, csharp };
for (const [name, grammar] of Object.entries(GRAMMARS)) SyntaxHighlighter.registerLanguage(name, grammar);

export const HIGHLIGHTED_LANGUAGES = Object.keys(GRAMMARS);

const CODE_FRAME = {
  margin: 0,
  padding: "2.5rem 1rem 1rem",
  borderRadius: "10px",
  fontSize: "0.875rem",
  lineHeight: 1.5,
  border: "1px solid rgb(var(--night-line))",
  background: "rgb(var(--night-base))",
};

type Props<Tag extends keyof JSX.IntrinsicElements> = ComponentPropsWithoutRef<Tag> & ExtraProps;

// A block too long to highlight: its text in the same frame, as one text node.
function UnhighlightedCode({ code }: { code: string }) {
  return (
    <div className="code-block">
      <CopyCodeButton code={code} />
      <div className="code-unhighlighted" style={CODE_FRAME}>
        <code>{code}</code>
      </div>
    </div>
  );
}

export function Code({ className, children, node: _node, ...rest }: Props<"code">) {
  const language = /language-(\w+)/.exec(className ?? "")?.[1];
  if (language === undefined)
    return (
      <code className="markdown-code" {...rest}>
        {children}
      </code>
    );
  const code = String(children ?? "").replace(/\n$/, "");
  if (code.length > MAX_HIGHLIGHTED_CODE_CHARS) return <UnhighlightedCode code={code} />;
  return (
    <div className="code-block">
      <CopyCodeButton code={code} />
      <SyntaxHighlighter language={language} style={vscDarkPlus} showLineNumbers PreTag="div" customStyle={CODE_FRAME}>
        {code}
      </SyntaxHighlighter>
    </div>
  );
}

// A run of lines highlighted alone, inside the frame of the block it belongs to.
const Bare = ({ children }: { children?: ReactNode }) => <>{children}</>;

export const STREAMING_CODE_RUN = 16;

const CodeRun = memo(function CodeRun({ language, code, first, numberWidth }: { language: string; code: string; first: number; numberWidth: string }) {
  return (
    <SyntaxHighlighter
      language={language}
      style={vscDarkPlus}
      showLineNumbers
      startingLineNumber={first}
      lineNumberStyle={{ minWidth: numberWidth }}
      PreTag={Bare}
      CodeTag={Bare}
    >
      {code}
    </SyntaxHighlighter>
  );
});

// A code block whose fence is still open while the answer streams: its lines are highlighted in
// runs of STREAMING_CODE_RUN, and only the last run changes as lines arrive, so an update costs
// the new lines rather than the whole block. Once the answer ends, the block renders as `Code`
// does (a construct spanning two runs may be coloured apart until then).
export function StreamingCode({ language, code }: { language: string; code: string }) {
  if (code.length > MAX_HIGHLIGHTED_CODE_CHARS) return <UnhighlightedCode code={code} />;
  const lines = code.split("\n");
  // As the highlighter sizes the numbers from the largest one.
  const numberWidth = `${String(lines.length).length}.25em`;
  const runs: ReactNode[] = [];
  for (let first = 0; first < lines.length; first += STREAMING_CODE_RUN) {
    if (first > 0) runs.push("\n");
    const run = lines.slice(first, first + STREAMING_CODE_RUN).join("\n");
    runs.push(<CodeRun key={first} language={language} code={run} first={first + 1} numberWidth={numberWidth} />);
  }
  return (
    <div className="code-block">
      <CopyCodeButton code={code} />
      <SyntaxHighlighter language={language} style={vscDarkPlus} showLineNumbers PreTag="div" customStyle={CODE_FRAME} renderer={() => runs}>
        {""}
      </SyntaxHighlighter>
    </div>
  );
}

const outside = { target: "_blank", rel: "noopener noreferrer" } as const;

// The default address filter has already emptied unsafe addresses; such a link keeps none at all.
function Link({ href, children, node: _node, ...rest }: Props<"a">) {
  return (
    <a {...rest} {...(href ? { href } : {})} {...outside}>
      {children}
    </a>
  );
}

// Images are never fetched: an address could carry the answer's text to any host.
function Image({ src, alt }: Props<"img">) {
  const address = typeof src === "string" ? src : "";
  return (
    <a className="markdown-image-link" {...(address ? { href: address } : {})} {...outside}>
      {alt || address}
    </a>
  );
}

function Table({ node: _node, ...rest }: Props<"table">) {
  return (
    <div className="markdown-table-scroll">
      <table {...rest} />
    </div>
  );
}

export const markdownComponents: Components = { code: Code, a: Link, img: Image, table: Table };
