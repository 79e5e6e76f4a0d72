// The design page in a real browser: Debian's chromium, headless, driven by playwright-core.
// The figures it shows are compared with `crtbeam run --json`, its sweep with `crtbeam sweep`,
// its search with `crtbeam optimize`, its picture and its layout by structure (elements where
// the figures put them, label boxes that do not meet), never by pixels. Every wait is for a
// state of the page, never for a time.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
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

// A page of the design page; every console error is kept for the last test, a refused input's
// among them: the page asks its checks so that a refusal is an answer, never a failed request.
async function openPage(query = "", viewport = { width: 1280, height: 800 }) {
  const page = await browser.newPage({ viewport });
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });
  page.on("pageerror", (error) => consoleErrors.push(error.message));
  await page.goto(`${server.url}${query}`);
  await page.waitForFunction(() => window.crtbeamPage && window.crtbeamPage.runs > 0);
  return page;
}

// Waits for the answer to the latest change to be drawn (none scheduled, none under way).
async function settled(page, runsBefore) {
  await page.waitForFunction((before) => {
    const p = window.crtbeamPage;
    return p.runs > before && !p.inFlight && !p.pending && !p.timer;
  }, runsBefore);
}

function figureValue(page, name, column = "value") {
  return page.$eval(`#figures tr[data-figure="${name}"] td.${column}`, (cell) => cell.dataset.value ?? null);
}

const asFloat = (text) => Math.fround(Number(text));
// The SI value of a field's text, which shows its value with the unit a designer reads it in
// ("17.55102 mm", "40 kV"), as a float.
const UNITS = { m: 1, mm: 1e-3, "µm": 1e-6, V: 1, kV: 1e3, K: 1, "A/m2": 1 };
function fieldFloat(text) {
  const match = /^\s*([-+.\deE]+)\s*(\S*)\s*$/.exec(text);
  assert.ok(match && (match[2] === "" || match[2] in UNITS), `a number with its unit: '${text}'`);
  // the decimal with its exponent moved, read as a float: as the server reads it
  const power = Math.round(Math.log10(UNITS[match[2]] ?? 1));
  return Math.fround(Number(`${match[1]}e${power}`));
}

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

// What a screenshot is checked by: the column's texts whose boxes meet, the points of a beam's
// band that the waist's inset covers, and where the column, the figures and the controls stand.
function layoutOf(page) {
  return page.evaluate(() => {
    const svg = document.getElementById("column");
    const texts = Array.from(svg.querySelectorAll("text")).map((t) => ({ text: t.textContent, box: t.getBoundingClientRect() }));
    const meeting = [];
    for (let i = 0; i < texts.length; ++i) {
      for (let j = i + 1; j < texts.length; ++j) {
        const a = texts[i].box, b = texts[j].box;
        if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) meeting.push(`'${texts[i].text}' meets '${texts[j].text}'`);
      }
    }
    // a band is its upper edge, then its lower edge back: point k and point 2n-1-k share their Z
    let covered = 0;
    const frame = svg.querySelector(".inset-frame");
    if (frame) {
      const [fx, fy, fw, fh] = ["x", "y", "width", "height"].map((name) => Number(frame.getAttribute(name)));
      for (const band of svg.querySelectorAll(".upper .beam, .upper .beam-a")) {
        const points = band.getAttribute("points").split(" ").map((p) => p.split(",").map(Number));
        const n = points.length / 2;
        for (let k = 0; k < n; ++k) {
          const [x, top] = points[k], bottom = points[2 * n - 1 - k][1];
          if (x > fx && x < fx + fw && top < fy + fh && bottom > fy) covered++;
        }
      }
    }
    const box = (element) => { const b = element.getBoundingClientRect(); return { left: b.left, right: b.right, top: b.top, bottom: b.bottom }; };
    return {
      meeting, covered, inset: Boolean(frame), labels: texts.length,
      column: box(svg), figures: box(document.getElementById("figures")),
      firstFigure: box(document.querySelector("#figures tbody tr")), controls: box(document.querySelector(".controls")),
      sideways: document.documentElement.scrollWidth - document.documentElement.clientWidth,
    };
  });
}

async function openDesign(page, query) {
  await page.goto(`${server.url}${query}`);
  await page.waitForFunction(() => window.crtbeamPage && window.crtbeamPage.runs > 0 && !window.crtbeamPage.inFlight);
}

const runs = (page) => page.evaluate(() => window.crtbeamPage.runs);

// What a click on a download link saves.
async function downloaded(page, selector) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click(selector)]);
  return readFileSync(await download.path(), "utf8");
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
      const page = await openPage(query);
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
    const page = await openPage("?lens=0.1");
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
    const sweep = await page.evaluate(() => ({ x: window.crtbeamPage.sweep.x, spot: window.crtbeamPage.sweep.y[0], NI: window.crtbeamPage.sweep.y[1] }));
    const cli = runProgram(["sweep", "--vary", "lens=0.05:0.14:19", "--set", "Ua=1200", "--json", "-", "-q"]);
    const records = JSON.parse(cli.stdout.toString());
    assert.equal(sweep.x.length, records.length);
    records.forEach((record, k) => {
      assert.equal(sweep.x[k], record.lens);
      const focus = record.outcome === "done" && !record.warnings.some((w) => w.kind === "noWaist");
      assert.equal(sweep.spot[k], focus ? record.minRadius * 1e6 : null, `spot at ${record.lens}`);
      assert.equal(sweep.NI[k], focus ? record.NI : null, `NI at ${record.lens}`);
    });
    const csv = runProgram(["sweep", "--vary", "lens=0.05:0.14:19", "--set", "Ua=1200", "--csv", "-", "-q"]);
    assert.equal(await downloaded(page, "#sweep-csv"), csv.stdout.toString());
    // a click on the curve takes the design under the cursor
    const plot = await page.$("#sweep-plot .u-over");
    await plot.scrollIntoViewIfNeeded();
    const box = await plot.boundingBox();
    const before = await page.evaluate(() => window.crtbeamPage.runs);
    await page.mouse.move(box.x + box.width * 0.25, box.y + box.height / 2);
    const index = await page.evaluate(() => window.crtbeamPage.plot.cursor.idx);
    await page.mouse.click(box.x + box.width * 0.25, box.y + box.height / 2);
    await settled(page, before);
    assert.equal(fieldFloat(await page.inputValue("#input-lens")), Math.fround(records[index].lens));
    // and without a mouse: the arrow keys choose a point, Enter takes it
    const again = await page.evaluate(() => window.crtbeamPage.runs);
    await page.focus("#sweep-plot");
    for (let k = 0; k < 4; ++k) await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Enter");
    await settled(page, again);
    assert.equal(fieldFloat(await page.inputValue("#input-lens")), Math.fround(records[3].lens));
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
    // the page's bounds are the slider's, written in mm as its fields show them
    assert.equal(await page.inputValue('#optimize-vary .vary-row[data-name="lens"] .from'), `${params.min * 1e3} mm`);
    assert.equal(cli.status, 0, cli.stderr);
    const report = JSON.parse(readFileSync(files.path("o.json"), "utf8"));
    const best = report.best;
    assert.equal(fieldFloat(await page.inputValue("#input-lens")), Math.fround(best.lens));
    assert.equal(asFloat(await figureValue(page, "minRadius")), Math.fround(best.figures.minRadius));
    // the same search on the command line, and the plateau of the flat spot said
    assert.equal(await page.textContent("#optimize-command"), `crtbeam optimize --vary lens=${params.min * 1e3}mm:${params.max * 1e3}mm --minimize minRadius`);
    assert.ok(report.plateau, "the spot is flat over the lens position");
    assert.ok((await page.textContent("#optimize-note")).includes(report.plateau.text));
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
    const page = await openPage("?model=physical&lens=0.1&coil=solenoid&Lc=0.03&rays=0");
    const cli = runProgram(["run", "--model", "physical", "--lens", "0.1", "--set", "coil=solenoid", "--set", "Lc=0.03", "--set", "rays=0",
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

  const layouts = [
    { what: "the worked design", query: "?lens=0.1" },
    { what: "a decelerating immersion lens", query: "?lens=0.05&Ua=1500&U2=500" },
    // the physical columns without traced rays: their envelopes are drawn
    { what: "the physical model", query: "?model=physical&lens=0.1&rays=0" },
    { what: "a long physical column", query: "?model=physical&lens=0.18&Lscreen=0.4&rays=0" },
  ];
  for (const viewport of [{ width: 800, height: 600 }, { width: 1280, height: 800 }]) {
    const size = `${viewport.width}x${viewport.height}`;
    test(`at ${size} the figures stand beside the column in view, and no label meets another`, async () => {
      const page = await openPage(layouts[0].query, viewport);
      for (const [k, design] of layouts.entries()) {
        if (k > 0) await openDesign(page, design.query);
        if (process.env.CRTBEAM_SCREENSHOT) {
          await page.screenshot({ path: join(dirname(process.env.CRTBEAM_SCREENSHOT), `design_page_${size}_${k + 1}.png`) });
        }
        const layout = await layoutOf(page);
        assert.ok(layout.labels > 10, `${design.what}: the column has its labels`);
        assert.deepEqual(layout.meeting, [], design.what);
        if (k === 0) assert.ok(layout.inset, "the worked design's waist is magnified");
        assert.equal(layout.covered, 0, `${design.what}: the inset covers none of the beam`);
        assert.ok(layout.figures.left >= layout.column.right, `${design.what}: the figures right of the column`);
        assert.ok(layout.controls.right <= layout.column.left, `${design.what}: the controls left of it`);
        assert.ok(layout.firstFigure.top < layout.column.bottom && layout.firstFigure.bottom > layout.column.top, `${design.what}: level with it`);
        // in view without scrolling: the whole column, and the figures (all of them at 1280x800)
        assert.ok(layout.column.top >= 0 && layout.column.bottom <= viewport.height, `${design.what}: ${JSON.stringify(layout.column)}`);
        const shownTo = viewport.width >= 1280 ? layout.figures.bottom : layout.firstFigure.bottom;
        assert.ok(shownTo <= viewport.height, `${design.what}: the figures end at ${shownTo}`);
        assert.ok(layout.sideways <= 1, `${design.what}: nothing runs off sideways`);
      }
      // comparing two designs: the cells of the figures, A's beside B's, meet nowhere either
      await page.click("#pin");
      const before = await runs(page);
      await page.fill("#input-Ua", "1400");
      await settled(page, before);
      const cells = await page.$$eval("#figures tbody:first-of-type tr", (rows) => rows.flatMap((row) => {
        const boxes = Array.from(row.children).filter((cell) => cell.getClientRects().length).map((cell) => {
          // the text's own box, not the cell's
          const range = document.createRange();
          range.selectNodeContents(cell);
          const b = range.getBoundingClientRect();
          return { text: cell.textContent, left: b.left, right: b.right, top: b.top, bottom: b.bottom };
        }).filter((b) => b.text);
        const meeting = [];
        for (let i = 0; i < boxes.length; ++i) {
          for (let j = i + 1; j < boxes.length; ++j) {
            const a = boxes[i], b = boxes[j];
            if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) meeting.push(`'${a.text}' meets '${b.text}'`);
          }
        }
        return meeting;
      }));
      assert.deepEqual(cells, []);
      assert.deepEqual((await layoutOf(page)).meeting, [], "the column with A's beam");
      await page.close();
    });
  }

  test("at 800x600 the controls scroll on their own: the last slider moves a figure still in view", async () => {
    const page = await openPage("?lens=0.1", { width: 800, height: 600 });
    const slider = page.locator('.control[data-name="Rm"] .slider');
    await slider.scrollIntoViewIfNeeded();
    const before = await runs(page);
    await slider.focus();
    for (let k = 0; k < 5; ++k) await page.keyboard.press("ArrowRight");
    await settled(page, before);
    const Rm = await page.inputValue("#input-Rm");
    assert.notEqual(Rm, "65 mm");
    const summary = JSON.parse(runSummary(files.folder, { lens: 0.1, inputs: { Rm } }).text);
    assert.equal(asFloat(await figureValue(page, "NI")), Math.fround(summary.results.NI));
    const inView = (selector) => page.$eval(selector, (element) => { const b = element.getBoundingClientRect(); return b.top >= 0 && b.bottom <= innerHeight; });
    assert.ok(await inView('.control[data-name="Rm"] .slider'), "the slider");
    assert.ok(await inView('#figures tr[data-figure="NI"]'), "the figure it moves");
    assert.ok(await inView("#column"), "the column");
    await page.close();
  });

  test("on a narrow screen the figures stand above the column, and nothing runs off sideways", async () => {
    const page = await openPage("?lens=0.1", { width: 420, height: 800 });
    const layout = await layoutOf(page);
    assert.ok(layout.figures.bottom <= layout.column.top, JSON.stringify(layout));
    assert.ok(layout.controls.top >= layout.column.bottom, "the controls below the column");
    assert.ok(layout.sideways <= 1);
    assert.deepEqual(layout.meeting, []);
    await page.close();
  });

  test("a refused input is answered in the program's words beside its field, and the column stays", async () => {
    const page = await openPage("?lens=0.1");
    const shown = await figureValue(page, "minRadius");
    const cases = [
      { name: "Rx", text: "abc", cli: ["--set", "Rx=abc"] },
      { name: "RkRa", text: "2.05", cli: ["--set", "RkRa=2.05"] },
      { name: "lens", text: "0.1x", cli: ["--lens", "0.1x"] },
      { name: "S", text: "40kV", cli: ["--set", "S=40kV"] },
    ];
    for (const item of cases) {
      const good = await page.inputValue(`#input-${item.name}`);
      let before = await runs(page);
      await page.fill(`#input-${item.name}`, item.text);
      await settled(page, before);
      const cli = runProgram(["run", ...item.cli, "--results", files.path("refused.res")]);
      assert.equal(cli.status, 2, cli.stderr);
      const error = await page.$eval(`#input-${item.name}-error`, (box) => ({ hidden: box.hidden, text: box.textContent }));
      assert.equal(error.hidden, false, item.name);
      assert.equal(`crtbeam: ${error.text}\n`, cli.stderr, "the command line's words");
      assert.equal(await page.getAttribute(`#input-${item.name}`, "aria-invalid"), "true");
      assert.equal(await figureValue(page, "minRadius"), shown, "the figures of the design before");
      before = await runs(page);
      await page.fill(`#input-${item.name}`, good);
      await settled(page, before);
      assert.equal(await page.$eval(`#input-${item.name}-error`, (box) => box.hidden), true);
      assert.equal(await page.$eval("#refusal", (box) => box.hidden), true);
    }
    // two at once: each beside its own field
    const before = await runs(page);
    await page.fill("#input-S", "x");
    await page.fill("#input-Rm", "y");
    await settled(page, before);
    const faults = await page.$$eval(".control.at-fault", (rows) => rows.map((row) => row.dataset.name));
    assert.deepEqual(faults, ["S", "Rm"]);
    await page.close();
  });

  test("the fields show their values in a designer's units and take a typed unit", async () => {
    const page = await openPage("");
    // the start values as the fields show them: in mm, kV, as every output of crtbeam
    const shown = {};
    for (const name of ["lens", "Z0", "S", "U2", "Ua", "R0", "j"]) shown[name] = await page.inputValue(`#input-${name}`);
    assert.deepEqual(shown, { lens: "100 mm", Z0: "45 mm", S: "4 mm", U2: "40 kV", Ua: "1100 V", R0: "1.1 mm", j: "7000 A/m2" });
    assert.equal(new URL(page.url()).search.includes("Z0"), false, "start values stay out of the URL");
    // a value typed with a unit computes what the command line computes of the same text
    const before = await runs(page);
    await page.fill("#input-Z0", "50mm");
    await page.fill("#input-U2", "35 kV");
    await settled(page, before);
    const summary = JSON.parse(runSummary(files.folder, { lens: 0.1, inputs: { Z0: "50mm", U2: "35 kV" } }).text);
    await checkFigures(page, summary);
    assert.equal(summary.inputs.Z0, 0.05);
    // the figures in the units the command line shows them in (to four digits)
    const cli = runProgram(["run", "--set", "Z0=50mm", "U2=35kV"]).stdout.toString();
    for (const name of ["minRadius", "screenZ", "beta"]) {
      const [, value, unit] = new RegExp(`${name} +(\\S+) (\\S+)`).exec(cli);
      const text = await page.textContent(`#figures tr[data-figure="${name}"] td.value`);
      assert.equal(text, `${Number(Number(value).toPrecision(4))} ${unit}`, name);
    }
    await page.close();
  });

  test("a design pinned as A of the other model stands beside B with what each model means", async () => {
    const page = await openPage("?lens=0.1");
    await page.click("#pin");
    let before = await runs(page);
    await page.check('#models input[value="physical"]');
    await settled(page, before);
    const pairs = (await (await fetch(`${server.url}api/version`)).json()).pairs;
    const rows = await page.$$eval("#figures tr.pair", (trs) => trs.map((tr) => ({
      what: tr.dataset.pair, a: tr.querySelector("td.pinned").dataset.value, b: tr.querySelector("td.value").dataset.value,
      meaning: tr.nextElementSibling.textContent })));
    assert.deepEqual(rows.map((r) => r.what), pairs.map((p) => p.what));
    assert.deepEqual(rows.map((r) => r.meaning), pairs.map((p) => p.differs));
    const classic = JSON.parse(runSummary(files.folder, { lens: 0.1 }).text);
    const physical = JSON.parse(runProgram(["run", "--model", "physical", "--json", "-", "-q"]).stdout.toString());
    const ni = rows.find((r) => r.what === "coil's ampere-turns");
    assert.equal(asFloat(ni.a), Math.fround(classic.results.NI));
    assert.equal(Number(ni.b), physical.results.NI);
    const beam = rows.find((r) => r.what === "beam radius at the lens");
    assert.equal(asFloat(beam.a), Math.fround(0.011), "the classic model's input Rx");
    assert.equal(Number(beam.b), physical.results.lensRadius);
    assert.deepEqual((await layoutOf(page)).meeting, []);
    await page.close();
  });

  test("a pinned design A stands beside B in the figures, the controls and the column", async () => {
    const page = await openPage("?lens=0.1");
    await page.click("#pin");
    let before = await runs(page);
    await page.fill("#input-Ua", "1400");
    await settled(page, before);
    const a = JSON.parse(runSummary(files.folder, { lens: 0.1 }).text);
    const b = JSON.parse(runSummary(files.folder, { lens: 0.1, inputs: { Ua: 1400 } }).text);
    for (const name of ["minRadius", "NI", "screenZ", "beta"]) {
      assert.equal(asFloat(await figureValue(page, name, "pinned")), Math.fround(a.results[name]), `A's ${name}`);
      assert.equal(asFloat(await figureValue(page, name)), Math.fround(b.results[name]), `B's ${name}`);
    }
    assert.equal(await page.textContent('.control[data-name="Ua"] .pinned-value'), "A: 1100 V");
    assert.equal(await page.isVisible('.control[data-name="U2"] .pinned-value'), false);
    // both beams: A's passes as dashed outlines, A's screen at A's waist
    const column = await page.evaluate(() => {
      const svg = document.getElementById("column");
      return {
        outline: Array.from(svg.querySelectorAll(".beam-a")).map((band) => band.dataset.part),
        screen: Number(svg.querySelector(".screen-a").dataset.z), beam: svg.querySelectorAll(".upper .beam").length,
      };
    });
    assert.deepEqual(column.outline, ["pass1", "pass2"]);
    assert.equal(column.beam, 2, "B's two passes");
    assert.equal(Math.fround(column.screen / 1e3), Math.fround(a.results.screenZ));
    assert.deepEqual((await layoutOf(page)).meeting, []);
    // A into the controls, B pinned
    before = await runs(page);
    await page.click("#swap");
    await settled(page, before);
    assert.equal(await page.inputValue("#input-Ua"), "1100 V");
    assert.equal(asFloat(await figureValue(page, "minRadius", "pinned")), Math.fround(b.results.minRadius));
    assert.equal(asFloat(await figureValue(page, "minRadius")), Math.fround(a.results.minRadius));
    await page.click("#unpin");
    assert.equal(await page.$$eval("#column .beam-a", (bands) => bands.length), 0);
    assert.equal(await page.isVisible('#figures tr[data-figure="NI"] td.pinned'), false);
    await page.close();
  });

  test("undo and redo walk the changes back and forth, across a change of model", async () => {
    const page = await openPage("?lens=0.1");
    assert.equal(await page.isDisabled("#undo"), true);
    const change = async (name, text) => {
      const before = await runs(page);
      await page.fill(`#input-${name}`, text);
      await page.press(`#input-${name}`, "Tab");
      await settled(page, before);
    };
    const step = async (how) => {
      const before = await runs(page);
      if (how.startsWith("#")) await page.click(how);
      else await page.keyboard.press(how);
      await settled(page, before);
    };
    await change("Ua", "1200");
    await change("U2", "30000");
    await step("#undo");
    assert.equal(await page.inputValue("#input-U2"), "40 kV");
    assert.equal(await page.inputValue("#input-Ua"), "1200");
    const summary = JSON.parse(runSummary(files.folder, { lens: 0.1, inputs: { Ua: 1200 } }).text);
    await checkFigures(page, summary);
    await step("#undo");
    assert.equal(await page.inputValue("#input-Ua"), "1100 V");
    assert.equal(await page.isDisabled("#undo"), true);
    await step("Control+Shift+Z");
    assert.equal(await page.inputValue("#input-Ua"), "1200");
    assert.equal(new URL(page.url()).searchParams.get("Ua"), "1200", "the URL follows");
    // a change of model is a step too
    let before = await runs(page);
    await page.check('#models input[value="physical"]');
    await settled(page, before);
    assert.equal(await page.isVisible("#input-coil"), true);
    await step("Control+Z");
    assert.equal(await page.isChecked('#models input[value="classic"]'), true);
    assert.equal(await page.inputValue("#input-Ua"), "1200");
    assert.equal(await page.$$eval("#input-coil", (fields) => fields.length), 0);
    await step("#redo");
    assert.equal(await page.isChecked('#models input[value="physical"]'), true);
    // a new change drops what could have been redone
    before = await runs(page);
    await step("#undo");
    await change("Ua", "1300");
    assert.equal(await page.isDisabled("#redo"), true);
    await page.close();
  });

  test("the trajectory's download is the CSV of crtbeam run --trajectory", async () => {
    const page = await openPage("?lens=0.09&Ua=1200");
    const href = await page.$eval("#download-trajectory", (link) => link.href);
    assert.equal(new URL(href).search, "?lens=0.09&Ua=1200");
    runProgram(["run", "--lens", "0.09", "--set", "Ua=1200", "--results", files.path("t.res"), "--trajectory", files.path("t.csv")]);
    assert.equal(await (await fetch(href)).text(), readFileSync(files.path("t.csv"), "utf8"));
    await page.close();
  });

  test("a sweep over two inputs is a map of any figure, and a click on a cell takes both values", async () => {
    const page = await openPage("?lens=0.1");
    await page.selectOption("#sweep-name", "lens");
    await page.fill("#sweep-from", "0.06");
    await page.fill("#sweep-to", "0.14");
    await page.fill("#sweep-count", "9");
    await page.selectOption("#sweep-name2", "U2");
    await page.fill("#sweep-from2", "20000");
    await page.fill("#sweep-to2", "60000");
    await page.fill("#sweep-count2", "5");
    await page.selectOption("#sweep-figure", "NI");
    await page.click("#sweep-run");
    await page.waitForFunction(() => Boolean(window.crtbeamPage.map));
    const cli = runProgram(["sweep", "--vary", "lens=0.06:0.14:9", "--vary", "U2=20000:60000:5", "--json", "-", "-q"]);
    const records = JSON.parse(cli.stdout.toString());
    const sweep = await page.evaluate(() => ({ records: window.crtbeamPage.sweep.records, values: window.crtbeamPage.sweep.y[0] }));
    assert.deepEqual(sweep.records, records);
    records.forEach((record, k) => {
      const focus = record.outcome === "done" && !record.warnings.some((w) => w.kind === "noWaist");
      assert.equal(sweep.values[k], focus ? record.NI : null, `NI at ${record.lens}, ${record.U2}`);
    });
    const csv = runProgram(["sweep", "--vary", "lens=0.06:0.14:9", "--vary", "U2=20000:60000:5", "--csv", "-", "-q"]);
    assert.equal(await downloaded(page, "#sweep-csv"), csv.stdout.toString());
    // a click on the cell of the third lens position and the fourth U2
    await page.locator("#sweep-plot canvas").scrollIntoViewIfNeeded();
    const cell = await page.evaluate(() => window.crtbeamPage.map.pointOf(2, 3));
    let before = await runs(page);
    await page.mouse.click(cell.x, cell.y);
    await settled(page, before);
    assert.equal(fieldFloat(await page.inputValue("#input-lens")), Math.fround(records[cell.record].lens));
    assert.equal(fieldFloat(await page.inputValue("#input-U2")), Math.fround(records[cell.record].U2));
    assert.equal(records[cell.record].lens, 0.08);
    assert.equal(records[cell.record].U2, 50000);
    // and with the keys: from the cell clicked two steps right and one up, then Enter
    before = await runs(page);
    await page.focus("#sweep-plot");
    for (const key of ["ArrowRight", "ArrowRight", "ArrowUp", "Enter"]) await page.keyboard.press(key);
    await settled(page, before);
    assert.equal(await page.inputValue("#input-lens"), "100 mm");
    assert.equal(await page.inputValue("#input-U2"), "60 kV");
    await page.close();
  });

  test("optimize varies any input towards a target and shows the command line that gives the same design", async () => {
    const page = await openPage("?lens=0.1");
    await page.uncheck('#optimize-vary .vary-row[data-name="lens"] input[type=checkbox]');
    const rx = '#optimize-vary .vary-row[data-name="Rx"]';
    await page.check(`${rx} input[type=checkbox]`);
    await page.fill(`${rx} .from`, "0.005");
    await page.fill(`${rx} .to`, "0.06");
    await page.check('input[name="objective"][value="none"]');
    await page.click("#optimize-add-target");
    const before = await runs(page);
    await page.click("#optimize-run");
    await page.waitForFunction(() => /calculations/.test(document.getElementById("optimize-note").textContent));
    await settled(page, before);
    const command = await page.textContent("#optimize-command");
    assert.equal(command, "crtbeam optimize --vary Rx=0.005:0.06 --target throw=Lscreen --lens 0.1");
    const cli = runProgram([...command.split(" ").slice(1), "--json", files.path("o.json"), "--jobs", "2"]);
    assert.equal(cli.status, 0, cli.stderr);
    const best = JSON.parse(readFileSync(files.path("o.json"), "utf8")).best;
    assert.equal(fieldFloat(await page.inputValue("#input-Rx")), Math.fround(best.values.Rx));
    assert.equal(asFloat(await figureValue(page, "throw")), Math.fround(best.figures.throw));
    await page.close();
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
