// The design page's sweep and search panels, on the state and the tools of app.js: a sweep of one
// or two inputs (or the lens) drawn as curves of any two figures or as a map of one
// (sweep.js), a click taking its point into the controls; a search over any inputs within
// bounds, towards any figure's least or greatest value and targets, shown with the command
// line that asks the same. Each request is checked first (POST /api/check/sweep, /optimize),
// so that a refusal comes back as an answer in the program's words. Its fixed inputs are
// those of the design computed last, as the model took them.
"use strict";

const CrtbeamExplore = (page, tools) => {
  const { $, post, readable, decimal, withUnit, labelOf, quantities, quantity, figureSpec, isStart, setValue, changed,
    typedText, siValue } = tools;
  // A quantity's name with the unit its field shows it in ("lens (mm)").
  const shownLabel = (q) => labelOf(q.name, q.shown ? q.shown.unit : q.unit === "-" ? "" : q.unit);
  const MOST_VARIED = 3;      // what a search request may vary

  // ---- The sweep ---------------------------------------------------------------------------

  // The warnings that say a point has no focus (of either model): a gap in a curve or a map.
  const NO_FOCUS = ["noWaist", "coilTooWeak"];

  // What a sweep may vary: the lens and every input that is no choice.
  const sweepable = () => quantities().filter((q) => !q.choices);

  function fillSelect(select, options, chosen, fallback) {
    select.textContent = "";
    for (const { value, text } of options) {
      const option = document.createElement("option");
      option.value = value;
      option.textContent = text;
      select.appendChild(option);
    }
    select.value = options.some((o) => o.value === chosen) ? chosen : fallback;
  }

  function figureOptions() {
    return (page.params.figures || []).map((f) => ({ value: f.name, text: labelOf(f.name, f.unit === "-" ? "" : f.unit) }));
  }

  function fillSweepChoices() {
    const names = sweepable().map((q) => ({ value: q.name, text: shownLabel(q) }));
    fillSelect($("sweep-name"), names, $("sweep-name").value || "lens", "lens");
    fillSelect($("sweep-name2"), [{ value: "", text: "nothing else" }].concat(names), $("sweep-name2").value, "");
    const { spot, excitation } = page.params.roles;
    fillSelect($("sweep-figure"), figureOptions(), $("sweep-figure").value || spot, spot);
    fillSelect($("sweep-figure2"), [{ value: "", text: "nothing" }].concat(figureOptions()), $("sweep-figure2").dataset.chosen ?? excitation, excitation);
    sweepRange(1);
    sweepRange(2);
  }

  function sweepRange(axis) {
    const suffix = axis === 1 ? "" : "2";
    const name = $(`sweep-name${suffix}`).value;
    if (axis === 2) {
      $("sweep-range2").hidden = !name;
      $("sweep-figure2-label").hidden = Boolean(name);
      $("sweep-figure-label").textContent = name ? "map" : "show";
    }
    const q = quantity(name);
    if (!q) return;
    $(`sweep-from${suffix}`).value = typedText(q, q.min);
    $(`sweep-to${suffix}`).value = typedText(q, q.max);
    $(`sweep-count${suffix}`).disabled = Boolean(q.keys);
    $(`sweep-log${suffix}`).disabled = Boolean(q.keys);
  }

  // A varied quantity as the command line writes it: NAME=FROM:TO:COUNT, NAME=log:FROM:TO:COUNT,
  // or NAME=FROM:TO over the keys of a table.
  function varyText(axis) {
    const suffix = axis === 1 ? "" : "2";
    const name = $(`sweep-name${suffix}`).value;
    const q = quantity(name);
    const from = $(`sweep-from${suffix}`).value.trim(), to = $(`sweep-to${suffix}`).value.trim();
    if (q.keys) return `${name}=${from}:${to}`;
    const log = $(`sweep-log${suffix}`).checked ? "log:" : "";
    return `${name}=${log}${from}:${to}:${$(`sweep-count${suffix}`).value.trim()}`;
  }

  // The fixed part of a sweep's or a search's request: the design computed last, its inputs as
  // the model took them (the API's numbers), without what varies; a choice by its name, an input
  // left to the model by its word ("auto", "none").
  function fixedDesign(varied) {
    const computed = page.summary.inputs;
    const inputs = {};
    for (const input of page.params.inputs) {
      if (varied.includes(input.name)) continue;
      const text = page.values[input.name].trim();
      inputs[input.name] = input.choices || (input.automatic && text === (input.automaticWord || "auto")) ? text : computed[input.name];
    }
    const request = { inputs, model: page.model };
    if (!varied.includes("lens")) request.lens = page.summary.lensPosition;
    return request;
  }

  // Waits until the design in the controls has been computed; then why a sweep or a search
  // cannot start from it, or null.
  async function notReady() {
    if (page.timer !== null || page.inFlight || page.pending) await new Promise((done) => page.waiting.push(done));
    if (page.refusals.length) return "an input of the design is refused: mend it first";
    if (!page.summary || page.summary.model !== page.model) return "no design computed";
    return null;
  }

  // Asks the server whether it takes a request, before the request is sent: the refusal, in
  // the program's words, is null when it does.
  async function refusalOf(endpoint, body) {
    const { status, body: check } = await post(`/api/check/${endpoint}`, body);
    if (status !== 200) return check.error || `the server answered ${status}`;
    if (check.refusals && check.refusals.length) return check.refusals.map((r) => r.error).join("; ");
    return null;
  }

  async function runSweep(event) {
    event.preventDefault();
    const names = [$("sweep-name").value, $("sweep-name2").value].filter(Boolean);
    const twice = names.length === 2 && names[0] === names[1];
    const note = $("sweep-note");
    if (twice) { note.textContent = `${names[0]} is varied once only`; return; }
    const why = await notReady();
    if (why) { note.textContent = why; return; }
    const vary = names.map((name, k) => varyText(k + 1));
    const figures = names.length === 2 ? [$("sweep-figure").value] : [$("sweep-figure").value, $("sweep-figure2").value].filter(Boolean);
    const body = { vary, ...fixedDesign(names) };
    note.textContent = "sweeping…";
    $("sweep-run").disabled = true;
    try {
      const refused = await refusalOf("sweep", body);
      if (refused) { note.textContent = refused; return; }
      const { status, body: answer } = await post("/api/sweep", { ...body, csv: true });
      if (status !== 200) { note.textContent = answer.error || `the server answered ${status}`; return; }
      takeSweep(names, figures, answer);
    } catch (error) {
      note.textContent = "no answer: the server has gone";
    } finally {
      $("sweep-run").disabled = false;
    }
  }

  function takeSweep(names, figures, answer) {
    const records = answer.records;
    const good = (r, name) => r.outcome === "done" && r[name] !== null && r[name] !== undefined && !r.warnings.some((w) => NO_FOCUS.includes(w.kind));
    const series = figures.map((name) => {
      const values = records.map((r) => (good(r, name) ? r[name] : null));
      const magnitude = values.reduce((m, v) => (v === null ? m : Math.max(m, Math.abs(v))), 0);
      const shown = readable((figureSpec(name) || {}).unit, magnitude);
      return { name, unit: shown.unit, values: values.map((v) => (v === null ? null : v * shown.factor)) };
    });
    const failed = records.filter((r) => !good(r, figures[0])).length;
    page.sweep = {
      names, figures, records, axes: answer.axes, model: page.model,
      x: records.map((r) => r[names[0]]),
      y: series.map((s) => s.values),
      series,
    };
    if (page.csvUrl) URL.revokeObjectURL(page.csvUrl);
    page.csvUrl = URL.createObjectURL(new Blob([answer.csv || ""], { type: "text/csv" }));
    const csv = $("sweep-csv");
    csv.href = page.csvUrl;
    csv.hidden = !answer.csv;
    $("sweep-note").textContent = `${records.length} points` + (failed ? `, ${failed} without ${figures[0]} (gaps)` : "") +
      "; click a point to take that design";
    drawSweep();
  }

  function drawSweep() {
    const box = $("sweep-plot");
    if (page.plot) { page.plot.destroy(); page.plot = null; }
    if (page.map) { page.map.destroy(); page.map = null; }
    page.sweepIndex = null;
    const sweep = page.sweep;
    if (!sweep || sweep.model !== page.model) return;
    // each axis in the unit a designer reads its values in, as the command's plot draws it
    const axisOf = (name, values) => {
      const q = quantity(name);
      const shown = readable(q && q.unit, values.reduce((m, v) => Math.max(m, Math.abs(v)), 0));
      return { q, shown, label: labelOf(name, shown.unit) };
    };
    const current = (q) => siValue(q, page.values[q.name]);
    if (sweep.names.length === 1) {
      const x = axisOf(sweep.names[0], sweep.x);
      page.plot = CrtbeamSweep.curves(box, {
        x: sweep.x.map((v) => v * x.shown.factor), xLabel: x.label, series: sweep.series,
        current: () => current(x.q) * x.shown.factor,
        format: decimal,
        onTake: takeSweepPoint,
      });
      page.sweep.xFactor = x.shown.factor;
      page.sweep.xUnit = x.shown.unit;
    } else {
      const [a, b] = sweep.axes;
      const x = axisOf(a.name, a.values), y = axisOf(b.name, b.values);
      page.map = CrtbeamSweep.map(box, {
        xs: a.values, ys: b.values, xFactor: x.shown.factor, yFactor: y.shown.factor,
        units: [x.shown.unit, y.shown.unit], xLabel: x.label, yLabel: y.label,
        records: sweep.records, names: sweep.names, series: sweep.series[0],
        current: () => [current(x.q), current(y.q)],
        format: decimal,
        onTake: takeSweepPoint,
        onChoose: (text) => { $("sweep-note").textContent = text; },
      });
    }
  }

  // Without a mouse: the arrow keys walk the points of the focused plot, Enter takes one.
  function sweepKey(event) {
    if (page.map) { page.map.key(event); return; }
    if (!page.plot || !page.sweep) return;
    const count = page.sweep.x.length;
    let index = page.sweepIndex;
    if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
      const step = event.key === "ArrowRight" ? 1 : -1;
      index = index === null ? (step > 0 ? 0 : count - 1) : Math.min(count - 1, Math.max(0, index + step));
    } else if (event.key === "Home") {
      index = 0;
    } else if (event.key === "End") {
      index = count - 1;
    } else if (event.key === "Enter" && index !== null) {
      event.preventDefault();
      takeSweepPoint(index);
      return;
    } else {
      return;
    }
    event.preventDefault();
    page.sweepIndex = index;
    const xShown = page.sweep.x[index] * (page.sweep.xFactor || 1);
    const left = page.plot.valToPos(xShown, "x");
    page.plot.setCursor({ left, top: page.plot.bbox.height / devicePixelRatio / 2 });
    const first = page.sweep.series[0];
    const value = first.values[index];
    $("sweep-note").textContent = `${page.sweep.names[0]} = ${withUnit(decimal(xShown, 5), page.sweep.xUnit)}: ${first.name} ` +
      `${value === null ? "none" : withUnit(decimal(value), first.unit)}; Enter takes this design`;
  }

  // The design of a sweep's record: every varied value into the controls.
  function takeSweepPoint(index) {
    const record = page.sweep.records[index];
    for (const name of page.sweep.names) setValue(name, typedText(quantity(name), record[name]));
    changed(null);
  }

  function markSweep() {
    if (page.plot) page.plot.redraw(false, false);
    if (page.map) page.map.redraw();
  }

  // ---- The search --------------------------------------------------------------------------

  function fillOptimize() {
    const box = $("optimize-vary");
    const checked = new Set(Array.from(box.querySelectorAll("input[type=checkbox]:checked")).map((c) => c.value));
    if (!checked.size) checked.add("lens");
    box.textContent = "";
    for (const q of sweepable()) {
      const row = document.createElement("div");
      row.className = "vary-row";
      row.dataset.name = q.name;
      row.innerHTML = `<label><input type="checkbox"> <span class="name"></span></label>
        <label>from <input type="text" inputmode="decimal" class="from"></label>
        <label>to <input type="text" inputmode="decimal" class="to"></label>`;
      const box2 = row.querySelector("input[type=checkbox]");
      box2.value = q.name;
      box2.checked = checked.has(q.name);
      row.querySelector(".name").textContent = shownLabel(q);
      row.title = q.meaning;
      row.querySelector(".from").value = q.keys ? q.keys[0] : typedText(q, q.min);
      row.querySelector(".to").value = q.keys ? q.keys[q.keys.length - 1] : typedText(q, q.max);
      row.querySelector(".from").setAttribute("aria-label", `${q.name} from`);
      row.querySelector(".to").setAttribute("aria-label", `${q.name} to`);
      box2.addEventListener("change", varyLimit);
      box.appendChild(row);
    }
    $("optimize-most").textContent = MOST_VARIED;
    varyLimit();
    fillSelect($("optimize-figure"), figureOptions(), $("optimize-figure").value || page.params.roles.spot, page.params.roles.spot);
    for (const select of document.querySelectorAll("#optimize-targets select")) {
      fillSelect(select, figureOptions(), select.value, page.params.figures.some((f) => f.name === "throw") ? "throw" : page.params.roles.spot);
    }
  }

  // At most MOST_VARIED checked; the others wait.
  function varyLimit() {
    const boxes = Array.from(document.querySelectorAll("#optimize-vary input[type=checkbox]"));
    const count = boxes.filter((b) => b.checked).length;
    for (const b of boxes) {
      b.disabled = !b.checked && count >= MOST_VARIED;
      b.closest(".vary-row").classList.toggle("chosen", b.checked);
    }
  }

  function addTarget(figure, value) {
    const row = document.createElement("div");
    row.className = "target";
    row.innerHTML = `<label>target <select></select></label> = <input type="text" class="target-value" aria-label="the target: a number or an input such as Lscreen">
      <button type="button" class="remove" aria-label="remove this target">×</button>`;
    const select = row.querySelector("select");
    const hasThrow = page.params.figures.some((f) => f.name === "throw");
    fillSelect(select, figureOptions(), figure, hasThrow ? "throw" : page.params.roles.spot);
    row.querySelector(".target-value").value = value ?? (hasThrow ? "Lscreen" : "");
    row.querySelector(".remove").addEventListener("click", () => row.remove());
    $("optimize-targets").appendChild(row);
  }

  // The search as its request and as the command line that asks the same.
  function searchRequest() {
    const rows = Array.from(document.querySelectorAll("#optimize-vary .vary-row")).filter((r) => r.querySelector("input[type=checkbox]").checked);
    const vary = rows.map((r) => `${r.dataset.name}=${r.querySelector(".from").value.trim()}:${r.querySelector(".to").value.trim()}`);
    const names = rows.map((r) => r.dataset.name);
    const objective = document.querySelector('input[name="objective"]:checked').value;
    const figure = $("optimize-figure").value;
    const targets = Array.from(document.querySelectorAll("#optimize-targets .target"))
      .map((t) => `${t.querySelector("select").value}=${t.querySelector(".target-value").value.trim()}`);
    const body = { vary, ...fixedDesign(names) };
    if (objective !== "none") body[objective] = figure;
    if (targets.length) body.targets = targets;
    // a number typed with its unit as the command line writes it (15mm), quoted only where needed
    const quote = (typed) => {
      const text = typed.replace(/(\d)\s+(?=[^\s\d:])/g, "$1");
      return /^[\w.:=+\-/µ]+$/.test(text) ? text : `'${text.replace(/'/g, "'\\''")}'`;
    };
    const words = ["crtbeam", "optimize"];
    if (page.model !== "classic") words.push("--model", page.model);
    for (const v of vary) words.push("--vary", quote(v));
    if (objective !== "none") words.push(`--${objective}`, figure);
    for (const t of targets) words.push("--target", quote(t));
    const settings = page.params.inputs.filter((input) => !names.includes(input.name) && !isStart(input))
      .map((input) => quote(`${input.name}=${page.values[input.name].trim()}`));
    if (settings.length) words.push("--set", ...settings);
    if (!names.includes("lens")) words.push("--lens", quote(page.values.lens.trim()));
    return { body, names, command: words.join(" ") };
  }

  async function runOptimize(event) {
    event.preventDefault();
    const note = $("optimize-note");
    const why = await notReady();
    if (why) { note.textContent = why; return; }
    const { body, names, command } = searchRequest();
    if (!names.length) { note.textContent = "choose at least one quantity to vary"; return; }
    const progress = $("optimize-progress");
    progress.hidden = false;
    progress.removeAttribute("value");
    $("optimize-run").disabled = true;
    note.textContent = `searching over ${names.join(", ")}…`;
    $("optimize-command").textContent = command;
    $("optimize-command-line").hidden = false;
    try {
      const refused = await refusalOf("optimize", body);
      if (refused) { note.textContent = refused; return; }
      const { status, body: answer } = await post("/api/optimize", body);
      if (status !== 200) { note.textContent = answer.error || `the server answered ${status}`; return; }
      progress.max = 1;
      progress.value = 1;
      page.search = answer;
      if (!answer.best) {
        note.textContent = "no design could be computed within the bounds";
        return;
      }
      const best = answer.best;
      const chosen = names.map((name) => {
        const q = quantity(name);
        const value = best.values[name];
        const shown = readable(q.unit, value);
        return `${name} = ${withUnit(decimal(value * shown.factor, 5), shown.unit)}`;
      });
      const objective = body.minimize || body.maximize;
      const spec = objective ? figureSpec(objective) : null;
      const reached = spec && best.figures[objective] !== null && best.figures[objective] !== undefined
        ? (() => { const shown = readable(spec.unit, best.figures[objective]); return `, ${objective} ${withUnit(decimal(best.figures[objective] * shown.factor), shown.unit)}`; })() : "";
      const plateau = answer.plateau ? `; ${answer.plateau.text} (the search took one end of it)` : "";
      note.textContent = `${answer.feasible ? "best" : "nearest (no design met every target)"}: ${chosen.join(", ")}${reached}` +
        ` after ${answer.calculations} calculations (${answer.gridCalculations} on the grid, ${answer.refinementCalculations} refining)` +
        ` in ${decimal(answer.seconds * 1e3, 3)} ms${plateau}`;
      for (const name of names) setValue(name, typedText(quantity(name), best.values[name]));
      changed(null);
    } catch (error) {
      note.textContent = "no answer: the server has gone";
    } finally {
      $("optimize-run").disabled = false;
      progress.hidden = true;
    }
  }

  function attach() {
    $("sweep-name").addEventListener("change", () => sweepRange(1));
    $("sweep-name2").addEventListener("change", () => sweepRange(2));
    $("sweep-figure2").addEventListener("change", () => { $("sweep-figure2").dataset.chosen = $("sweep-figure2").value; });
    $("sweep-form").addEventListener("submit", runSweep);
    $("sweep-plot").addEventListener("keydown", sweepKey);
    $("optimize-form").addEventListener("submit", runOptimize);
    $("optimize-add-target").addEventListener("click", () => addTarget());
  }

  return {
    attach, fillSweepChoices, fillOptimize, markSweep,
    resized() { if (page.plot || page.map) drawSweep(); },
  };
};
