// Turns a chosen file into a context document. Every limit is checked before the costlier step:
// the size before reading, the page count before extracting, the length while extracting.
import type { ContextDocument } from "../account/WorkspaceContext";

export type { ContextDocument };

export const MAX_DOCUMENTS = 20;
export const MAX_DOCUMENT_BYTES = 5_242_880;
export const MAX_PDF_PAGES = 50;
export const MAX_DOCUMENT_CHARACTERS = 150_000;

export const TOO_MANY_DOCUMENTS = "Remove a document before adding another.";
const TOO_LARGE = "Choose a document smaller than 5 MB.";
const TOO_MANY_PAGES = "Choose a PDF with at most 50 pages.";
const UNSUPPORTED = "Choose a PDF, TXT, Markdown, or CSV document.";
const NO_TEXT = "No readable text found. Scanned PDFs need OCR before import.";
const TOO_LONG = "Document exceeds 150,000 characters. Split it into smaller files.";

// The little of pdf.js that the import needs.
export interface PdfPage {
  getTextContent(): Promise<{ items: ReadonlyArray<object> }>;
}

export interface PdfFile {
  numPages: number;
  getPage(pageNumber: number): Promise<PdfPage>;
}

export interface OpenedPdf {
  pdf: PdfFile;
  release(): Promise<void>;
}

export type PdfOpener = (bytes: Uint8Array) => Promise<OpenedPdf>;

// pdf.js and its module worker load on the first PDF. Evaluation stays off: the worker does
// not run under the page's content-security policy.
export const openPdfWithPdfJs: PdfOpener = async (bytes) => {
  await import("./pdfCompatibility");
  const [pdfjs, worker] = await Promise.all([import("pdfjs-dist"), import("pdfjs-dist/build/pdf.worker.min.mjs?url")]);
  pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
  const task = pdfjs.getDocument({ data: bytes, isEvalSupported: false, disableFontFace: true });
  try {
    const pdf = await task.promise;
    return { pdf, release: () => task.destroy() };
  } catch (failure) {
    await task.destroy();
    throw failure;
  }
};

const hasExtension = (name: string, ...extensions: string[]) => extensions.some((e) => name.toLowerCase().endsWith(e));

function pageText(items: ReadonlyArray<object>): string {
  const pieces: string[] = [];
  for (const item of items) if ("str" in item && typeof item.str === "string") pieces.push(item.str);
  return pieces.join(" ").trim();
}

async function pdfText(bytes: Uint8Array, open: PdfOpener): Promise<string> {
  const { pdf, release } = await open(bytes);
  try {
    if (pdf.numPages > MAX_PDF_PAGES) throw new Error(TOO_MANY_PAGES);
    const blocks: string[] = [];
    let length = 0;
    for (let n = 1; n <= pdf.numPages; n++) {
      const text = pageText((await (await pdf.getPage(n)).getTextContent()).items);
      if (!text) continue;
      const block = `Page ${n}\n${text}`;
      length += block.length + (blocks.length ? 2 : 0);
      if (length > MAX_DOCUMENT_CHARACTERS) throw new Error(TOO_LONG);
      blocks.push(block);
    }
    return blocks.join("\n\n");
  } finally {
    await release();
  }
}

export async function importDocument(file: File, open: PdfOpener = openPdfWithPdfJs): Promise<ContextDocument> {
  if (file.size > MAX_DOCUMENT_BYTES) throw new Error(TOO_LARGE);
  let text: string;
  if (hasExtension(file.name, ".pdf")) text = await pdfText(new Uint8Array(await file.arrayBuffer()), open);
  else if (hasExtension(file.name, ".txt", ".md", ".csv")) text = await file.text();
  else throw new Error(UNSUPPORTED);
  if (!text.trim()) throw new Error(NO_TEXT);
  if (text.length > MAX_DOCUMENT_CHARACTERS) throw new Error(TOO_LONG);
  return { id: crypto.randomUUID(), name: file.name, text };
}
