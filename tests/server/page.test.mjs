// The design page in a real browser: Debian's chromium, headless, driven by playwright-core.
// The figures it shows are compared with `crtbeam run --json`, its sweep with `crtbeam sweep`,
// its picture by structure (elements where the figures put them), never by pixels.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { dirname } from "node:path";
import { after, before, describe, test } from "node:test";
import { chromium } from "playwright-core";

import { runProgram, runSummary, scratch, startServer } from "./support.mjs";

const executablePath = process.env.CRTBEAM_CHROMIUM || "/usr/bin/chromium";
let browser, server, files;
const consoleErrors = [];

before(async () => {
  server = await startServer(["--jobs", "2"]);
  files = scratch();
  browser = await chromium.launch({
    executablePath,
    args: ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  files?.remove();
});

// A page of the design page; a console error is kept for the last test unless it is the
// browser's note of a refusal the test asks for (a status of 422 or 400 answered by the API).
async function openPage(query = "", viewport = { width: 1280, height: 800 }, expectedStatus = null) {
  const page = await browser.newPage({ viewport });
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    if (expectedStatus && message.text().includes(`status of ${expectedStatus}`)) return;
    consoleErrors.push(message.text());
  });
  page.on("pageerror", (error) => consoleErrors.push(error.message));
  await page.goto(`${server.url}${query}`);
  await page.waitForFunction(() => window.crtbeamPage && window.crtbeamPage.runs > 0);
  return page;
}

// Waits for the answer to the latest change to be drawn.
async function settled(page, runsBefore) {
  await page.waitForFunction((before) => {
    const p = window.crtbeamPage;
    return p.runs > before && !p.inFlight && !p.pending;
  }, runsBefore);
}

function figureValue(page, name, column = "value") {
  return page.$eval(`#figures tr[data-figure="${name}"] td.${column}`, (cell) => cell.dataset.value ?? null);
}

const asFloat = (text) => Math.fround(Number(text));

async function checkFigures(page, summary) {
  const expected = {
    minRadius: summary.results?.minRadius, screenZ: summary.results?.screenZ, NI: summary.results?.NI,
    beta: summary.results?.beta, lensPower: summary.results?.lensPower, Rk: summary.results?.Rk,
    Ra: summary.results?.Ra, lensZ: summary.lens?.Z,
  };
  for (const [name, value] of Object.entries(expected)) {
    const shown = await figureValue(page, name);
    if (value === undefined) assert.equal(shown, null, name);
    else assert.equal(asFloat(shown), Math.fround(value), name);
  }
  if (summary.gun) {
    assert.equal(asFloat(await figureValue(page, "NI", "estimate")), Math.fround(summary.gun.NI0));
    assert.equal(asFloat(await figureValue(page, "beta", "estimate")), Math.fround(summary.gun.beta0));
  }
}

describe("the design page", () => {
  const designs = [
    { what: "start values", lens: 0.1 },
    { what: "a decelerating immersion lens", lens: 0.1, inputs: { U2: 500, Ua: 1500 } },
    { what: "a fatal M6103", lens: 0.1, inputs: { S: 0 } },
    { what: "a rejected lens position", lens: 0.2 },
  ];
  for (const design of designs) {
    test(`a shared URL shows the figures of crtbeam run: ${design.what}`, async () => {
      const cli = runSummary(files.folder, design);
      const summary = JSON.parse(cli.text);
      const query = `?${new URLSearchParams({ lens: String(design.lens), ...design.inputs })}`;
      const page = await openPage(query, undefined, cli.status === 0 ? null : 422);
      await checkFigures(page, summary);
      const refusal = await page.$eval("#refusal", (box) => ({ hidden: box.hidden, text: box.textContent }));
      if (cli.status === 0) {
        assert.equal(refusal.hidden, true);
      } else {
        assert.equal(refusal.hidden, false);
        // the program's own words: the run-time error report, or why the lens was refused
        const words = summary.outcome.report ? summary.outcome.report.trim() : summary.outcome.message;
        assert.equal(refusal.text, words);
        if (summary.outcome.message) assert.ok(cli.stderr.includes(summary.outcome.message));
      }
      // the inputs stay as they were given
      for (const [name, value] of Object.entries({ lens: design.lens, ...design.inputs })) {
        assert.equal(await page.inputValue(`#input-${name}`), String(value));
      }
      await page.close();
    });
  }

  test("the Ua slider, moved by the keyboard, shows the spot that run gives", async () => {
    const page = await openPage("?lens=0.1");
    const before = await page.evaluate(() => window.crtbeamPage.runs);
    await page.focus('.control[data-name="Ua"] .slider');
    for (let k = 0; k < 12; ++k) await page.keyboard.press("ArrowRight");
    await settled(page, before);
    const Ua = await page.inputValue("#input-Ua");
    assert.notEqual(Ua, "1100");
    const summary = JSON.parse(runSummary(files.folder, { lens: 0.1, inputs: { Ua } }).text);
    assert.equal(asFloat(await figureValue(page, "minRadius")), Math.fround(summary.results.minRadius));
    // the URL now holds the design, and opening it again shows the same figures
    const url = new URL(page.url());
    assert.equal(url.searchParams.get("Ua"), Ua);
    assert.equal(url.searchParams.get("lens"), "0.1");
    assert.equal(url.searchParams.has("U2"), false, "only the inputs that differ from their start values");
    const again = await openPage(url.search);
    await checkFigures(again, summary);
    await again.close();
    await page.close();
  });

  test("typing into a field recomputes, and a value that is no number names its field", async () => {
    const page = await openPage("?lens=0.1", undefined, 400);
    let before = await page.evaluate(() => window.crtbeamPage.runs);
    await page.fill("#input-U2", "30000");
    await settled(page, before);
    const summary = JSON.parse(runSummary(files.folder, { lens: 0.1, inputs: { U2: 30000 } }).text);
    await checkFigures(page, summary);
    before = await page.evaluate(() => window.crtbeamPage.runs);
    await page.fill("#input-Rx", "abc");
    await settled(page, before);
    assert.equal(await page.$eval("#refusal", (box) => box.hidden), false);
    assert.equal(await page.$eval('.control[data-name="Rx"]', (row) => row.classList.contains("at-fault")), true);
    await page.close();
  });

  test("the sweep panel's curve has the points of crtbeam sweep, and a click takes a design", async () => {
    const page = await openPage("?lens=0.1&Ua=1200");
    await page.selectOption("#sweep-name", "lens");
    await page.fill("#sweep-from", "0.05");
    await page.fill("#sweep-to", "0.14");
    await page.fill("#sweep-count", "19");
    await page.click("#sweep-run");
    await page.waitForFunction(() => Boolean(window.crtbeamPage.sweep && window.crtbeamPage.plot));
    const sweep = await page.evaluate(() => ({ x: window.crtbeamPage.sweep.x, spot: window.crtbeamPage.sweep.spot, NI: window.crtbeamPage.sweep.NI }));
    const cli = runProgram(["sweep", "--vary", "lens=0.05:0.14:19", "--set", "Ua=1200", "--json", "-", "-q"]);
    const records = JSON.parse(cli.stdout.toString());
    assert.equal(sweep.x.length, records.length);
    records.forEach((record, k) => {
      assert.equal(sweep.x[k], record.lens);
      const focus = record.outcome === "done" && !record.warnings.some((w) => w.kind === "noWaist");
      assert.equal(sweep.spot[k], focus ? record.minRadius * 1e6 : null, `spot at ${record.lens}`);
      assert.equal(sweep.NI[k], focus ? record.NI : null, `NI at ${record.lens}`);
    });
    // a click on the curve takes the design under the cursor
    const plot = await page.$("#sweep-plot .u-over");
    await plot.scrollIntoViewIfNeeded();
    const box = await plot.boundingBox();
    const before = await page.evaluate(() => window.crtbeamPage.runs);
    await page.mouse.move(box.x + box.width * 0.25, box.y + box.height / 2);
    const index = await page.evaluate(() => window.crtbeamPage.plot.cursor.idx);
    await page.mouse.click(box.x + box.width * 0.25, box.y + box.height / 2);
    await settled(page, before);
    assert.equal(Number(await page.inputValue("#input-lens")), records[index].lens);
    // and without a mouse: the arrow keys choose a point, Enter takes it
    const again = await page.evaluate(() => window.crtbeamPage.runs);
    await page.focus("#sweep-plot");
    for (let k = 0; k < 4; ++k) await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Enter");
    await settled(page, again);
    assert.equal(Number(await page.inputValue("#input-lens")), records[3].lens);
    await page.close();
  });

  test("optimize takes the smallest spot over the lens position into the controls", async () => {
    const page = await openPage("?lens=0.1");
    const params = await page.evaluate(() => window.crtbeamPage.params.lens);
    const before = await page.evaluate(() => window.crtbeamPage.runs);
    await page.click("#optimize-run");
    await page.waitForFunction(() => /calculations/.test(document.getElementById("optimize-note").textContent));
    await settled(page, before);
    const cli = runProgram(["optimize", "--vary", `lens=${params.min}:${params.max}`, "--minimize", "minRadius", "--json", files.path("o.json"), "--jobs", "2"]);
    assert.equal(cli.status, 0, cli.stderr);
    const best = JSON.parse(readFileSync(files.path("o.json"), "utf8")).best;
    assert.equal(asFloat(await page.inputValue("#input-lens")), Math.fround(best.lens));
    assert.equal(asFloat(await figureValue(page, "minRadius")), Math.fround(best.figures.minRadius));
    await page.close();
  });

  test("the model switch offers the models of the build", async () => {
    const page = await openPage("");
    const models = await page.$$eval('#models input[name="model"]', (radios) => radios.map((r) => ({ value: r.value, disabled: r.disabled, checked: r.checked })));
    const version = await (await fetch(`${server.url}api/version`)).json();
    assert.deepEqual(models, version.models.map((m) => ({ value: m.name, disabled: !m.available, checked: m.name === "classic" })));
    await page.close();
  });

  test("at 1280x800 the column's parts lie where the figures put them", async () => {
    const page = await openPage("?lens=0.1");
    const summary = JSON.parse(runSummary(files.folder, { lens: 0.1 }).text);
    const layout = await page.evaluate(() => {
      const svg = document.getElementById("column");
      const box = svg.getBoundingClientRect();
      const scale = box.width / svg.viewBox.baseVal.width;
      const centre = (el) => { const b = el.getBoundingClientRect(); return { x: b.x + b.width / 2, y: b.y + b.height / 2, width: b.width, height: b.height, left: b.left, right: b.right }; };
      const all = (selector) => Array.from(svg.querySelectorAll(selector)).map(centre);
      return {
        box: { x: box.x, y: box.y, width: box.width, height: box.height }, scale, data: { ...svg.dataset },
        electrodes: all(".electrode"), window: all(".upper .field-window"), coil: all(".coil"),
        screen: all(".upper .screen"), waist: all(".waist"), pass1: all(".upper .beam.pass1"), pass2: all(".upper .beam.pass2"),
        potential: all(".potential"), cathode: all(".cathode"), warnings: all(".warning-mark"),
      };
    });
    const d = Object.fromEntries(Object.entries(layout.data).map(([k, v]) => [k, Number(v)]));
    const xOf = (zMetres) => layout.box.x + layout.scale * (d.plotLeft + ((zMetres * 1e3 - d.zMin) / (d.zMax - d.zMin)) * d.plotWidth);
    const axisY = layout.box.y + layout.scale * (d.upperTop + d.upperHeight / 2);
    const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1.5, `${what}: ${a} against ${b}`);
    assert.equal(layout.electrodes.length, 4, "two cylinders, above and below the axis");
    assert.equal(layout.coil.length, 2);
    assert.equal(layout.pass1.length, 1);
    assert.equal(layout.pass2.length, 1);
    assert.equal(layout.potential.length, 1);
    assert.equal(layout.warnings.length, summary.warnings.length);
    near(layout.screen[0].x, xOf(summary.results.screenZ), "the screen at the waist's Z");
    near(layout.waist[0].x, xOf(summary.results.screenZ), "the waist's Z");
    near(layout.waist[0].y, axisY, "the waist on the axis");
    for (const coil of layout.coil) near(coil.x, xOf(summary.lens.Z), "the coil at the lens");
    near(layout.cathode[0].x, xOf(0), "the cathode at Z = 0");
    const { Z0, Rc, S } = summary.inputs;
    near(layout.window[0].left, xOf(Z0 - 2 * Rc), "the field window's start");
    near(layout.window[0].right, xOf(Z0 + 2 * Rc), "the field window's end");
    const gapLeft = Math.max(...layout.electrodes.filter((e) => e.x < xOf(Z0)).map((e) => e.right));
    const gapRight = Math.min(...layout.electrodes.filter((e) => e.x > xOf(Z0)).map((e) => e.left));
    near(gapLeft, xOf(Z0 - S / 2), "the first cylinder ends at the gap");
    near(gapRight, xOf(Z0 + S / 2), "the second cylinder starts behind the gap");
    assert.ok(layout.pass1[0].right <= xOf(summary.lens.Z) + 1.5, "the first pass ends at the lens");
    const secondStart = summary.trajectory.find((row) => row.pass === 2).Z;
    near(layout.pass2[0].left, xOf(secondStart), "the second pass starts behind the lens");
    // the picture for the README
    const shot = process.env.CRTBEAM_SCREENSHOT;
    if (shot) {
      mkdirSync(dirname(shot), { recursive: true });
      await page.screenshot({ path: shot });
    }
    await page.close();
  });

  test("the physical model: the figures of crtbeam run --model physical, one continuous beam, U(Z) beside B(Z)", async () => {
    const page = await openPage("?model=physical&lens=0.1&coil=solenoid&Lc=0.03");
    const cli = runProgram(["run", "--model", "physical", "--lens", "0.1", "--set", "coil=solenoid", "--set", "Lc=0.03",
      "--json", files.path("p.json"), "--trajectory-json"]);
    assert.equal(cli.status, 0, cli.stderr);
    const summary = JSON.parse(readFileSync(files.path("p.json"), "utf8"));
    for (const name of ["spot", "spotEnvelope", "spotSpherical", "spotChromatic", "spotPlaneZ", "screenZ", "NI", "lensRadius", "Cs", "Cc", "Rk"]) {
      assert.equal(Number(await figureValue(page, name)), summary.results[name], name);
    }
    assert.equal(await page.inputValue("#input-coil"), "solenoid");
    assert.equal(await page.inputValue("#input-dE"), "auto");
    const layout = await page.evaluate(() => {
      const svg = document.getElementById("column");
      const box = svg.getBoundingClientRect();
      const scale = box.width / svg.viewBox.baseVal.width;
      const centre = (el) => { const b = el.getBoundingClientRect(); return { x: b.x + b.width / 2, left: b.left, right: b.right }; };
      const all = (selector) => Array.from(svg.querySelectorAll(selector)).map(centre);
      return {
        box: { x: box.x }, scale, data: { ...svg.dataset }, beam: all(".upper .beam"), continuous: all(".upper .beam.continuous"),
        window: all(".field-window"), coil: all(".coil"), screen: all(".upper .screen"), image: all(".image-plane"),
        cathode: all(".cathode"), electrodes: all(".electrode"), potential: all(".potential"), induction: all(".induction"),
      };
    });
    const d = Object.fromEntries(Object.entries(layout.data).map(([k, v]) => [k, Number(v)]));
    const xOf = (zMetres) => layout.box.x + layout.scale * (d.plotLeft + ((zMetres * 1e3 - d.zMin) / (d.zMax - d.zMin)) * d.plotWidth);
    const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1.5, `${what}: ${a} against ${b}`);
    assert.equal(layout.beam.length, 1, "one beam, no passes");
    assert.equal(layout.continuous.length, 1);
    assert.equal(layout.window.length, 0, "no field window: the fields reach everywhere");
    near(layout.continuous[0].left, xOf(0), "the beam starts at the anode plane");
    near(layout.continuous[0].right, xOf(summary.results.screenZ), "and ends on the screen");
    near(layout.screen[0].x, xOf(summary.results.screenZ), "the screen at lens + Lscreen");
    near(layout.image[0].x, xOf(summary.results.spotPlaneZ), "the image where the aberrations are taken");
    for (const coil of layout.coil) near(coil.x, xOf(summary.lens.Z), "the coil at its centre");
    near(layout.cathode[0].x, xOf(-(summary.results.Rk - summary.results.Ra)), "the cathode behind the anode");
    assert.equal(layout.potential.length, 1);
    assert.equal(layout.induction.length, 1, "B(Z) beside U(Z)");
    const peak = Math.max(...summary.trajectory.map((row) => row.B)) * 1e3;
    assert.ok(d.bMax >= peak && d.bMax < 1.2 * peak, `the B scale ${d.bMax} holds the peak ${peak} mT`);
    // back to the classic model: its own figures and passes
    const before = await page.evaluate(() => window.crtbeamPage.runs);
    await page.check('#models input[value="classic"]');
    await settled(page, before);
    const classic = JSON.parse(runSummary(files.folder, { lens: 0.1 }).text);
    await checkFigures(page, classic);
    assert.equal(await page.$$eval("#column .upper .beam.pass2", (bands) => bands.length), 1);
    await page.close();
  });

  test("hovering the column shows Z, R, R' and U of the nearest stored row", async () => {
    const page = await openPage("?lens=0.1");
    const svg = await (await page.$("#column")).boundingBox();
    await page.mouse.move(svg.x + svg.width * 0.5, svg.y + svg.height * 0.3);
    const text = await page.textContent("#readout");
    assert.match(text, /^Z = [\d.]+ mm {3}R = [-\d.e]+ mm {3}R′ = [-\d.e]+ {3}U = [\d.]+ V {3}\(pass [12]\)$/);
    await page.close();
  });

  test("from 800 px to a 4K screen nothing runs off the page sideways", async () => {
    for (const viewport of [{ width: 800, height: 700 }, { width: 3840, height: 2160 }]) {
      const page = await openPage("?lens=0.1", viewport);
      const widths = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }));
      assert.ok(widths.scroll <= widths.client + 1, `${viewport.width}: ${JSON.stringify(widths)}`);
      await page.close();
    }
  });

  test("no page logged an error to the console", () => {
    assert.deepEqual(consoleErrors, []);
  });
});

describe("when the server has gone", () => {
  test("the page says so plainly and keeps its design", async () => {
    const own = await startServer(["--jobs", "1"]);
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(`${own.url}?lens=0.09&Ua=1200`);
    await page.waitForFunction(() => window.crtbeamPage && window.crtbeamPage.runs > 0);
    assert.equal(await page.isVisible("#server-gone"), false);
    assert.equal(await own.stop("SIGTERM"), 143);
    await page.fill("#input-Ua", "1250");
    await page.waitForSelector("#server-gone", { state: "visible", timeout: 10000 });
    assert.match(await page.textContent("#server-gone"), /server has gone/);
    assert.equal(await page.inputValue("#input-Ua"), "1250");
    await page.close();
  });
});
