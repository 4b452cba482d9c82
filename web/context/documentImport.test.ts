import { describe, expect, it, vi } from "vitest";
import { importDocument, type PdfOpener } from "./documentImport";
import { writePdf } from "../testing/testPdf";
import { fanOutPdf } from "../e2e/hostile-pdfs.mjs";
import "./pdfCompatibility";

// pdf.js as it runs outside a browser: the same parser, its worker in this thread.
function nodeOpener() {
  const released = vi.fn();
  const open: PdfOpener = async (bytes, signal) => {
    const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
    const task = pdfjs.getDocument({ data: bytes, isEvalSupported: false, disableFontFace: true, verbosity: 0 });
    signal.addEventListener("abort", () => {
      released();
      void task.destroy();
    });
    return task.promise;
  };
  return { open, released };
}

const pdfFile = (name: string, pages: Array<string[] | null>) => new File([writePdf(pages) as BlobPart], name);
const textFile = (name: string, text: string) => new File([text], name);
const pages = (count: number) => Array.from({ length: count }, (_, i) => [`Line of page ${i + 1}`]);

describe("importDocument", () => {
  it.each<[string, File, string]>([
    ["text pages as numbered blocks", pdfFile("brief.pdf", [["Quarterly", "budget review"], ["Next steps"]]), "Page 1\nQuarterly budget review\n\nPage 2\nNext steps"],
    ["an empty page between two", pdfFile("gap.pdf", [["First"], [], ["Third"]]), "Page 1\nFirst\n\nPage 3\nThird"],
    ["a drawing-only page between two", pdfFile("scan-in-middle.pdf", [["First"], null, ["Third"]]), "Page 1\nFirst\n\nPage 3\nThird"],
    ["an upper-case extension", pdfFile("NOTES.PDF", [["Shouted name"]]), "Page 1\nShouted name"],
    ["exactly 50 pages", pdfFile("fifty.pdf", pages(50)), pages(50).map((p, i) => `Page ${i + 1}\n${p[0]}`).join("\n\n")],
    ["a text file, untrimmed", textFile("notes.txt", "  keep my spaces \n"), "  keep my spaces \n"],
    ["Markdown", textFile("playbook.MD", "# Playbook"), "# Playbook"],
    ["CSV", textFile("leads.csv", "name,company\nAda,Analytical"), "name,company\nAda,Analytical"],
  ])("reads %s", async (_name, file, text) => {
    const { open, released } = nodeOpener();
    const document = await importDocument(file, open);
    expect(document).toEqual({ id: expect.stringMatching(/^[0-9a-f-]{36}$/), name: file.name, text });
    if (file.name.toLowerCase().endsWith(".pdf")) expect(released).toHaveBeenCalledTimes(1);
  });

  it.each<[string, File, string]>([
    ["pages without text", pdfFile("scan.pdf", [null, null]), "No readable text found. Scanned PDFs need OCR before import."],
    ["51 pages", pdfFile("long.pdf", pages(51)), "Choose a PDF with at most 50 pages."],
    ["a PDF over 150,000 characters", pdfFile("dense.pdf", Array.from({ length: 50 }, () => Array.from({ length: 31 }, () => "x".repeat(100)))), "Document exceeds 150,000 characters. Split it into smaller files."],
    ["a broken PDF, with pdf.js's message", new File(["%PDF-1.4\nnot really"], "broken.pdf"), "Invalid PDF structure."],
    ["a blank text file", textFile("empty.txt", " \n\t"), "No readable text found. Scanned PDFs need OCR before import."],
    ["a text of 150,001 characters", textFile("big.txt", "y".repeat(150_001)), "Document exceeds 150,000 characters. Split it into smaller files."],
    ["a word-processor document", textFile("report.docx", "PK"), "Choose a PDF, TXT, Markdown, or CSV document."],
    ["a name without an extension", textFile("pdf", "text"), "Choose a PDF, TXT, Markdown, or CSV document."],
  ])("refuses %s", async (_name, file, message) => {
    const { open, released } = nodeOpener();
    await expect(importDocument(file, open)).rejects.toThrow(message);
    if (file.name.endsWith(".pdf")) expect(released).toHaveBeenCalledTimes(1);
  });

  // 10^9 words through nested forms: refused once 150,000 characters have arrived.
  // Its deadline far off, so that only the limit can end it, also on a busy machine.
  it("refuses a page of forms fanning out to endless text as soon as the text passes the limit", { timeout: 120_000 }, async () => {
    const { open, released } = nodeOpener();
    const file = new File([fanOutPdf({ levels: 9, fanOut: 10, leaf: "word" }) as BlobPart], "fan-out.pdf");
    expect(file.size).toBeLessThan(4_000);
    await expect(importDocument(file, open, 110_000)).rejects.toThrow("Document exceeds 150,000 characters. Split it into smaller files.");
    expect(released).toHaveBeenCalledTimes(1);
  });

  it("accepts 5,242,880 bytes and refuses one more before reading", async () => {
    const limit = 5_242_880;
    await expect(importDocument(textFile("max.txt", "a".repeat(limit)))).rejects.toThrow("Document exceeds 150,000 characters.");
    const open = vi.fn<PdfOpener>();
    await expect(importDocument(new File([new Uint8Array(limit + 1)], "huge.pdf"), open)).rejects.toThrow("Choose a document smaller than 5 MB.");
    expect(open).not.toHaveBeenCalled();
  });

  it("keeps a text at exactly 150,000 characters", async () => {
    const document = await importDocument(textFile("edge.md", "z".repeat(150_000)));
    expect(document.text).toHaveLength(150_000);
  });
});
