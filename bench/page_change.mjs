// The design page in headless chromium against `crtbeam serve`: how long from a slider's change
// to the page drawn with its answer (the debounce, the request, the answer's reading and the
// drawing), for 40 changes of Ua one after another, as a browser asks (its own Accept-Encoding).
// Prints the median and the largest, and the drawing alone as the page measures it.
//   node bench/page_change.mjs build-bench/crtbeam [chromium]
import { chromium } from "playwright-core";

import { startServer } from "./serve.mjs";

const binary = process.argv[2] || "build-bench/crtbeam";
const executablePath = process.argv[3] || process.env.CRTBEAM_CHROMIUM || "/usr/bin/chromium";

const server = await startServer(binary);
const browser = await chromium.launch({
  executablePath,
  args: ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${server.url}?lens=0.1`);
  await page.waitForFunction(() => window.crtbeamPage && window.crtbeamPage.runs > 0);
  const times = [], drawing = [];
  for (let k = 0; k < 40; ++k) {
    const result = await page.evaluate((value) => new Promise((resolve) => {
      const state = window.crtbeamPage;
      const slider = document.querySelector('.control[data-name="Ua"] .slider');
      const before = state.runs;
      const started = performance.now();
      slider.value = String(value);
      slider.dispatchEvent(new Event("input", { bubbles: true }));
      const check = () => {
        if (state.runs > before && !state.inFlight && !state.pending) resolve({ ms: performance.now() - started, draw: state.drawMs });
        else setTimeout(check, 0.5);
      };
      check();
    }), 1000 + 10 * k);
    times.push(result.ms);
    drawing.push(result.draw);
  }
  const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];
  console.log(`page_change: a change of the Ua slider drawn in ${median(times).toFixed(1)} ms (median of 40, ` +
    `the largest ${Math.max(...times).toFixed(1)} ms); the drawing itself ${median(drawing).toFixed(1)} ms`);
} finally {
  await browser.close();
  server.child.kill("SIGTERM");
}
