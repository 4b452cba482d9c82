// Small PDFs that cost a reader far more than their size, made on the spot for the import's tests
// and benchmarks (nothing large is committed).
import { deflateSync, createDeflate } from "node:zlib";

// Objects numbered from 1 in order; streams are [dictionary, bytes]. Object 1 is the catalog.
/** @param {Array<string | [string, Uint8Array]>} objects */
function assemble(objects) {
  const parts = [];
  let length = 0;
  const push = (part) => {
    const bytes = typeof part === "string" ? Buffer.from(part, "latin1") : part;
    parts.push(bytes);
    length += bytes.length;
  };
  const offsets = [];
  push("%PDF-1.7\n");
  objects.forEach((body, index) => {
    offsets.push(length);
    push(`${index + 1} 0 obj\n`);
    if (typeof body === "string") push(body);
    else {
      const [dictionary, bytes] = body;
      push(`<< ${dictionary} /Length ${bytes.length} >>\nstream\n`);
      push(bytes);
      push("\nendstream");
    }
    push("\nendobj\n");
  });
  const xref = length;
  push(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`);
  for (const offset of offsets) push(`${String(offset).padStart(10, "0")} 00000 n \n`);
  push(`trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  return new Uint8Array(Buffer.concat(parts));
}

const FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// One page drawing form X1 `fanOut` times; each form draws the next one `fanOut` times, over
// `levels` forms; the last one shows `leaf` (a text, or null for a drawing only).
export function fanOutPdf({ levels = 9, fanOut = 10, leaf = "word" } = {}) {
  /** @type {Array<string | [string, Uint8Array]>} */
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"];
  const formNumber = (level) => 6 + level; // forms follow the page, its contents and the font
  const draws = (level) => Buffer.from(Array.from({ length: fanOut }, () => `/X${level} Do`).join("\n"), "latin1");
  objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> /XObject << /X0 ${formNumber(0)} 0 R >> >> /Contents 4 0 R >>`);
  objects.push(["", draws(0)]);
  objects.push(FONT);
  for (let level = 0; level < levels; level += 1) {
    const last = level === levels - 1;
    const content = last ? Buffer.from(leaf === null ? "0 0 1 1 re f" : `BT /F1 10 Tf 20 20 Td (${leaf}) Tj ET`, "latin1") : draws(level + 1);
    const resources = last ? "/Font << /F1 5 0 R >>" : `/XObject << /X${level + 1} ${formNumber(level + 1)} 0 R >> /Font << /F1 5 0 R >>`;
    objects.push([`/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << ${resources} >>`, content]);
  }
  return assemble(objects);
}

// One page whose content stream, deflated twice, inflates to `bytes` zero bytes, then shows a word.
export async function inflatingPdf(bytes) {
  const chunk = Buffer.alloc(1 << 20);
  const deflate = createDeflate({ level: 9 });
  const parts = [];
  deflate.on("data", (part) => parts.push(part));
  const ended = new Promise((resolve, reject) => deflate.on("end", resolve).on("error", reject));
  for (let left = bytes; left > 0; left -= chunk.length) {
    if (!deflate.write(left >= chunk.length ? chunk : chunk.subarray(0, left))) await new Promise((resolve) => deflate.once("drain", resolve));
  }
  deflate.end();
  await ended;
  const content = deflateSync(Buffer.concat(parts), { level: 9 });
  return assemble([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
    ["/Filter [/FlateDecode /FlateDecode]", content],
    FONT,
  ]);
}
