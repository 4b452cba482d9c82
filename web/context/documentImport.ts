// Turns a chosen file into a context document. Every limit is checked before the costlier step:
// the size before reading, the page count before extracting, the length while the text arrives,
// and a PDF gets a deadline.
import type { ContextDocument } from "../records/PreferencesContext";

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
const TOO_SLOW = "Reading this PDF took too long, so it was stopped. Try a simpler file, or save its text as a TXT file and import that.";

// The little of pdf.js that the import needs.
export interface PdfPage {
  streamTextContent(): ReadableStream<{ items: ReadonlyArray<object> }>;
}

export interface PdfFile {
  numPages: number;
  getPage(pageNumber: number): Promise<PdfPage>;
}

// Opens the bytes as a PDF; once `signal` aborts (the import ended, or ran out of time), the
// opener ends all its work and frees what it holds, also while it is still opening.
export type PdfOpener = (bytes: Uint8Array, signal: AbortSignal) => Promise<PdfFile>;

// A PDF that is still being read this long after the import began is given up.
export const PDF_DEADLINE_MS = 20_000;

// What pdf.js may do for us: text only. No images (it would decode none for text, but the bound
// holds on every path), no font faces, no system fonts, no XFA forms, no script evaluation.
const PDF_LIMITS = {
  isEvalSupported: false,
  disableFontFace: true,
  useSystemFonts: false,
  fontExtraProperties: false,
  enableXfa: false,
  maxImageSize: 0,
  isOffscreenCanvasSupported: false,
  isImageDecoderSupported: false,
  useWorkerFetch: false,
  disableAutoFetch: true,
  disableStream: true,
  disableRange: true,
} as const;

// pdf.js and its module worker load on the first PDF. Each import has a worker of its own, which
// is ended, not asked to stop: a worker deep in a hostile file answers no message, and ending it
// frees everything it allocated. The page's content-security policy does not reach the worker,
// hence no evaluation.
export const openPdfWithPdfJs: PdfOpener = async (bytes, signal) => {
  await import("./pdfCompatibility");
  const [pdfjs, worker] = await Promise.all([import("pdfjs-dist"), import("pdfjs-dist/build/pdf.worker.min.mjs?url")]);
  signal.throwIfAborted();
  const port = new Worker(worker.default, { type: "module" });
  // pdf.js types the port as always absent, though it takes one.
  const pdfWorker = new pdfjs.PDFWorker({ port } as unknown as ConstructorParameters<typeof pdfjs.PDFWorker>[0]);
  signal.addEventListener(
    "abort",
    () => {
      port.terminate();
      pdfWorker.destroy();
    },
    { once: true },
  );
  return pdfjs.getDocument({ data: bytes, worker: pdfWorker, ...PDF_LIMITS }).promise;
};

const hasExtension = (name: string, ...extensions: string[]) => extensions.some((e) => name.toLowerCase().endsWith(e));

// A page's text: its items' `str` joined with single blanks, trimmed; read as it arrives and
// refused as soon as its trimmed length passes `budget`, whatever the rest of the page holds.
async function pageText(page: PdfPage, budget: number): Promise<string> {
  const reader = page.streamTextContent().getReader();
  const pieces: string[] = [];
  // Lengths of the joined text, of its leading white space (until text begins) and of its
  // trailing white space, so the trimmed length is known without joining.
  let joined = 0;
  let leading = 0;
  let trailing = 0;
  let started = false;
  try {
    for (;;) {
      const chunk = await reader.read();
      if (chunk.done) return pieces.join(" ").trim();
      for (const item of chunk.value.items) {
        if (!("str" in item) || typeof item.str !== "string") continue;
        const piece = pieces.length ? ` ${item.str}` : item.str;
        pieces.push(item.str);
        joined += piece.length;
        // trimEnd, not a /\s*$/ search: that one tries every start in a long blank run.
        const blank = piece.length - piece.trimEnd().length;
        if (blank === piece.length) {
          if (started) trailing += blank;
          else leading += blank;
        } else {
          if (!started) leading += piece.length - piece.trimStart().length;
          started = true;
          trailing = blank;
        }
      }
      // The rest is not read: ending the import ends the work that produces it.
      if (started && joined - leading - trailing > budget) throw new Error(TOO_LONG);
    }
  } finally {
    reader.releaseLock();
  }
}

async function pdfText(pdf: PdfFile): Promise<string> {
  if (pdf.numPages > MAX_PDF_PAGES) throw new Error(TOO_MANY_PAGES);
  const blocks: string[] = [];
  let length = 0;
  for (let n = 1; n <= pdf.numPages; n++) {
    const heading = `Page ${n}\n`;
    const separator = blocks.length ? 2 : 0;
    const text = await pageText(await pdf.getPage(n), MAX_DOCUMENT_CHARACTERS - length - separator - heading.length);
    if (!text) continue;
    const block = heading + text;
    length += block.length + separator;
    blocks.push(block);
  }
  return blocks.join("\n\n");
}

// Reads the PDF within the deadline; in every case the opener's work ends with the import.
async function readPdf(bytes: Uint8Array, open: PdfOpener, deadlineMs: number): Promise<string> {
  const reading = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(TOO_SLOW)), deadlineMs);
  });
  try {
    return await Promise.race([open(bytes, reading.signal).then(pdfText), deadline]);
  } finally {
    clearTimeout(timer);
    reading.abort();
  }
}

export async function importDocument(file: File, open: PdfOpener = openPdfWithPdfJs, deadlineMs = PDF_DEADLINE_MS): Promise<ContextDocument> {
  if (file.size > MAX_DOCUMENT_BYTES) throw new Error(TOO_LARGE);
  let text: string;
  if (hasExtension(file.name, ".pdf")) text = await readPdf(new Uint8Array(await file.arrayBuffer()), open, deadlineMs);
  else if (hasExtension(file.name, ".txt", ".md", ".csv")) text = await file.text();
  else throw new Error(UNSUPPORTED);
  if (!text.trim()) throw new Error(NO_TEXT);
  if (text.length > MAX_DOCUMENT_CHARACTERS) throw new Error(TOO_LONG);
  return { id: crypto.randomUUID(), name: file.name, text };
}
