// The context import in Chromium, pdf.js in its worker as the program runs it, against PDFs of a
// few kilobytes that cost a reader far more: the import ends in bounded time with a clear text,
// its worker is ended, and the page answers meanwhile.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { buildPageHarness } from "../testing/page-harness.mjs";
import { launchChromium } from "../testing/chromium.mjs";
import { fanOutPdf, inflatingPdf } from "./hostile-pdfs.mjs";
import { serveStatic } from "../testing/static-server.mjs";
import { waitFor } from "../testing/webkit-driver.mjs";

// Short, so the test need not wait out the program's deadline; the fixtures take far longer.
const DEADLINE_MS = 6_000;
const TOO_SLOW = "Reading this PDF took too long, so it was stopped. Try a simpler file, or save its text as a TXT file and import that.";
const TOO_LONG = "Document exceeds 150,000 characters. Split it into smaller files.";

let harness;
let server;
let browser;
let page;

before(async () => {
  harness = await buildPageHarness("import-harness.html", { prefix: "tesvar-import-" });
  server = await serveStatic(harness.dir);
  browser = await launchChromium();
  page = await browser.context.newPage();
  await page.goto(`${server.origin}${harness.path}`);
  await page.waitForFunction(() => window.__import !== undefined);
});

after(async () => {
  await browser?.close();
  await server?.close();
  await harness?.remove();
});

const start = (bytes, name, deadline) =>
  page.evaluate(({ bytes, name, deadline }) => window.__import.start(bytes, name, deadline), { bytes: Array.from(bytes), name, deadline });
const outcome = (id) => page.evaluate((id) => window.__import.outcome(id), id);
const workers = () => page.evaluate(() => window.__import.workers());

describe("a hostile PDF in the context import", { timeout: 180_000 }, () => {
  const cases = [
    // The text arrives as the worker makes it; the long deadline leaves the limit to end it.
    ["a page of forms fanning out to 10^9 words: refused once its text passes the limit", () => fanOutPdf({ leaf: "word" }), { state: "failed", message: TOO_LONG }, 60_000],
    ["a stream inflating to 1 GiB: stopped at the deadline", () => inflatingPdf(1 << 30), { state: "failed", message: TOO_SLOW }, DEADLINE_MS],
    ["an ordinary PDF: imported", () => fanOutPdf({ levels: 1, fanOut: 1, leaf: "Quarterly budget" }), { state: "imported", text: "Page 1\nQuarterly budget" }, DEADLINE_MS],
  ];
  for (const [name, make, expected, deadline] of cases)
    test(name, async () => {
      const bytes = await make();
      assert.ok(bytes.length < 8_000, `the fixture has ${bytes.length} bytes`);
      const before = await workers();
      const id = await start(bytes, "hostile.pdf", deadline);
      if (expected.message === TOO_SLOW) {
        // The page answers while the worker reads: a round trip through its event loop comes
        // back before the import has an outcome.
        const whileReading = await page.evaluate(async (id) => {
          await new Promise((resolve) => setTimeout(resolve, 0));
          return window.__import.outcome(id).state;
        }, id);
        assert.equal(whileReading, "reading");
      }
      const ended = await waitFor(async () => {
        const now = await outcome(id);
        return now.state !== "reading" && now;
      }, deadline + 30_000, "the import's outcome");
      assert.deepEqual(ended, expected);
      const after = await workers();
      assert.equal(after.started - before.started, 1);
      assert.equal(after.ended - before.ended, 1);
    });
});
