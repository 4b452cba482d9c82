// A minimal PDF writer for tests and benchmarks: one page per entry, each line of text drawn
// with a base font; an entry of null is a page with a drawing but no text (like a scan).
const escapePdfText = (text: string) => text.replace(/[\\()]/g, (c) => `\\${c}`);

export function writePdf(pages: Array<string[] | null>): Uint8Array {
  const objects: string[] = [];
  const add = (body: string) => objects.push(body);
  add("<< /Type /Catalog /Pages 2 0 R >>");
  add(""); // the page tree, filled in once the pages have numbers
  add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const kids: number[] = [];
  for (const lines of pages) {
    const content =
      lines === null
        ? "0.5 g 72 72 400 600 re f"
        : `BT /F1 10 Tf 12 TL 40 800 Td ${lines.map((line) => `(${escapePdfText(line)}) Tj T*`).join(" ")} ET`;
    add(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    const contentNumber = objects.length;
    add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents ${contentNumber} 0 R >>`);
    kids.push(objects.length);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.map((n) => `${n} 0 R`).join(" ")}] /Count ${kids.length} >>`;

  let text = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, index) => {
    offsets.push(text.length);
    text += `${index + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) text += `${String(offset).padStart(10, "0")} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  // Latin-1 throughout, so string length equals byte length.
  return Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);
}
