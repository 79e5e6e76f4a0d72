// The design page: every input of the model's table as a field with its unit and a slider over
// its range, the lens position among them; a change is checked and recomputed (debounced, at
// most one request in flight) and redraws the column, the figures and the warnings. The design
// lives in the page's URL, so that a link reproduces it; the changes can be undone and redone;
// a design pinned as A stays beside the one in the controls (B) in the figures and the column.
// Names, units, start values, ranges and figures come from GET /api/params, the models from
// GET /api/version: the page keeps no list of a model's inputs or figures of its own.
//
// A typed value goes to the server as its text, read there as the command line reads it, and
// every change is asked through POST /api/check/run, which answers 200 with the refusals of the
// fields (in the program's words, shown beside each field) or with the summary of the run: a
// refused input is an answer, not a failed request. A sweep and a search are checked the same
// way before they are sent.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const DEBOUNCE_MS = 4;
  const HEARTBEAT_MS = 2000;
  const SLIDER_STEPS = 1000;
  const COALESCE_MS = 1000;   // changes of one field closer than this are one step of the history
  const SHOWN_FIGURES = 10;   // the figures shown before "all figures"

  const page = {
    params: null,       // GET /api/params of the model shown
    paramsOf: {},       // by model, as loaded
    version: null,      // GET /api/version
    model: "classic",
    values: {},         // name -> the typed text, for the lens and every input
    summary: null,      // the last summary drawn (its outcome may be a refusal)
    figures: null,      // its figures by the model's table
    refusals: [],       // the fields refused by the last check
    drawing: null,
    inFlight: false,
    pending: false,
    timer: null,
    waiting: [],        // what waits for the design in the controls to be computed
    gone: false,
    history: [],        // snapshots {model, values}; the current one at historyIndex
    historyIndex: -1,
    lastCommit: { name: null, at: 0 },
    pinned: null,       // {model, values, summary}: design A
    sweep: null,        // {names, figures, x, y: [...], records, ...}
    plot: null,         // the sweep's uPlot, for curves
    map: null,          // the sweep's map, over two quantities
    sweepIndex: null,   // the point the arrow keys have chosen
    search: null,       // the last search's report
    runs: 0,            // answers drawn, for the tests
    drawMs: 0,          // how long the last answer took to draw
  };
  window.crtbeamPage = page;

  // ---- Numbers as a designer reads them ----------------------------------------------------

  function decimal(value, digits) {
    if (value === null || value === undefined || !Number.isFinite(value)) return "–";
    return String(Number(value.toPrecision(digits || 4)));
  }

  // The unit a designer reads for an SI unit and a magnitude, by the server's table of units
  // (GET /api/params "units", the rule every output of crtbeam follows: µm below a millimetre,
  // mm below a metre, kV from 10 kV, mrad, mA, mT): {unit, factor, power}, value × factor in it.
  function readable(unit, magnitude) {
    if (unit === "-" || unit === "" || unit === undefined) return { unit: "", factor: 1, power: 0 };
    const table = page.params && page.params.units && page.params.units[unit];
    if (!table) return { unit, factor: 1, power: 0 };
    const m = Math.abs(magnitude);
    let step = table.shown[table.shown.length - 1];
    if (!(m > 0) || !Number.isFinite(m)) step = table.shown.find((s) => s.unit === table.zero) || step;
    else step = table.shown.find((s) => s.below !== undefined && m < s.below) || step;
    return { unit: step.unit, factor: 10 ** -step.power, power: step.power };
  }

  // The decimal text of a number with its point moved: the text an SI value has in a unit of
  // 10^power of it, exactly ("0.01755102" in mm is "17.55102"), so that the server reads back the
  // very number.
  function shiftedDecimal(text, power) {
    const match = /^([+-]?)(\d*)\.?(\d*)(?:[eE]([+-]?\d+))?$/.exec(String(text).trim());
    if (!match || power === 0 || (match[2] === "" && match[3] === "")) return String(text);
    const [, sign, whole, fraction, exponent] = match;
    const all = whole + fraction;
    // the point's place among all the digits, counted from their left
    const point = whole.length + Number(exponent || 0) - power;
    let out;
    if (point <= 0) out = `0.${"0".repeat(-point)}${all}`;
    else if (point >= all.length) out = all + "0".repeat(point - all.length);
    else out = `${all.slice(0, point)}.${all.slice(point)}`;
    out = out.replace(/^0+(?=\d)/, "");
    if (out.includes(".")) out = out.replace(/0+$/, "").replace(/\.$/, "");
    if (/^[0.]*$/.test(out)) return "0";
    return sign === "-" ? `-${out}` : out;
  }

  // A quantity's SI value as its field shows it: in the unit the server chose for the field.
  function typedText(q, value) {
    if (!q.shown || typeof value !== "number" && !/^[-+.\deE]+$/.test(String(value))) return String(value);
    const text = shiftedDecimal(String(value), q.shown.power);
    return q.shown.unit ? `${text} ${q.shown.unit}` : text;
  }

  // The SI value of a typed text, for the sliders and the marks of a sweep (the server reads the
  // design itself): a number, with a unit of the quantity's dimension or without; NaN otherwise.
  function siValue(q, text) {
    const match = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)\s*(\S*)\s*$/.exec(String(text));
    if (!match) return NaN;
    const number = Number(match[1]);
    if (!match[2]) return number;
    const table = q && page.params.units && page.params.units[q.unit];
    const unit = table && table.typed.find((u) => u.unit === match[2]);
    return unit ? number * 10 ** unit.power : NaN;
  }

  const withUnit = (text, unit) => (unit ? `${text} ${unit}` : text);
  const labelOf = (name, unit) => (unit ? `${name} (${unit})` : name);

  // ---- Requests ----------------------------------------------------------------------------

  async function request(path, options) {
    let response;
    try {
      response = await fetch(path, options);
    } catch (error) {
      serverGone();
      throw error;
    }
    serverBack();
    const text = await response.text();
    let body = null;
    try { body = JSON.parse(text); } catch (error) { body = { error: text }; }
    return { status: response.status, body };
  }

  function post(path, body) {
    return request(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  }

  function serverGone() {
    if (page.gone) return;
    page.gone = true;
    const notice = $("server-gone");
    notice.textContent = `The server has gone: crtbeam serve no longer answers at ${location.host}. ` +
      "Start it again (crtbeam serve) and this page carries on with its design.";
    notice.hidden = false;
    document.body.classList.add("offline");
    setStatus("server gone");
  }

  function serverBack() {
    if (!page.gone) return;
    page.gone = false;
    $("server-gone").hidden = true;
    document.body.classList.remove("offline");
    schedule();
  }

  function setStatus(text) { $("status").textContent = text; }

  async function heartbeat() {
    try { await request("/api/version"); } catch (error) { /* shown by serverGone */ }
  }

  // ---- The design and the URL --------------------------------------------------------------

  function quantities(params = page.params) {
    return [params.lens].concat(params.inputs);
  }

  const quantity = (name) => quantities().find((q) => q.name === name);
  const figureSpec = (name) => (page.params.figures || []).find((f) => f.name === name);

  function startText(q) { return typeof q.start === "number" ? typedText(q, q.start) : String(q.start); }

  // The inputs as typed: the server reads each text as the command line reads it.
  function designBody(values = page.values, params = page.params, model = page.model) {
    const inputs = {};
    for (const input of params.inputs) inputs[input.name] = values[input.name].trim();
    return { lens: values.lens.trim(), inputs, model };
  }

  function isStart(input, values = page.values) {
    const text = values[input.name].trim();
    if (typeof input.start === "string") return text === input.start;
    return text === startText(input) || (text !== "" && siValue(input, text) === Number(input.start));
  }

  // The lens and every input that differs from its start value.
  function designQuery(values = page.values, params = page.params, model = page.model) {
    const query = new URLSearchParams();
    query.set("lens", values.lens);
    for (const input of params.inputs) {
      if (!isStart(input, values)) query.set(input.name, values[input.name]);
    }
    if (model !== "classic") query.set("model", model);
    return query;
  }

  // The design of the URL; on a change of model only the lens stays.
  function readQuery(lensOnly) {
    const query = new URLSearchParams(location.search);
    for (const q of quantities()) {
      const given = query.has(q.name) && (!lensOnly || q.name === "lens");
      page.values[q.name] = given ? query.get(q.name) : startText(q);
    }
  }

  function updateLinks() {
    const query = designQuery().toString();
    history.replaceState(null, "", `/?${query}`);
    const links = {
      "download-design": "design.toml", "download-summary": "summary.json", "download-trajectory": "trajectory.csv",
      "download-results": "results.res", "download-svg": "column.svg", "download-png": "column.png",
    };
    for (const [id, name] of Object.entries(links)) $(id).href = `/download/${name}?${query}`;
    $("download-results").textContent = page.model === "classic" ? "results file (cp866)" : "report (text)";
  }

  // ---- The controls ------------------------------------------------------------------------

  function sliderPosition(q, value) {
    if (q.keys) {
      let best = 0;
      q.keys.forEach((key, k) => { if (Math.abs(key - value) < Math.abs(q.keys[best] - value)) best = k; });
      return best;
    }
    const t = (value - q.min) / (q.max - q.min);
    return Math.round(Math.min(1, Math.max(0, t)) * SLIDER_STEPS);
  }

  function sliderValue(q, position) {
    if (q.keys) return String(q.keys[position]);
    const value = q.min + (position / SLIDER_STEPS) * (q.max - q.min);
    // four digits in the unit the field shows
    const shown = q.shown ? 10 ** -q.shown.power : 1;
    return typedText(q, Number((value * shown).toPrecision(4)) / shown);
  }

  // One row of the controls: its label, its field (a list for a choice), its slider, the
  // message of a refusal beside it, and the value of design A where it differs.
  function controlRow(form, q) {
    const row = document.createElement("div");
    row.className = q.choices ? "control choice" : "control";
    row.dataset.name = q.name;
    row.title = q.meaning;
    const id = `input-${q.name}`;
    const label = document.createElement("label");
    label.htmlFor = id;
    label.innerHTML = '<span class="name"></span> <span class="unit"></span>';
    label.querySelector(".name").textContent = q.name;
    // the units the field takes: its value is typed with one (the field shows it), or in SI
    label.querySelector(".unit").textContent = "";
    label.title = q.unit && q.unit !== "-" ? `typed with its unit (${q.shown ? q.shown.unit : q.unit}), or in ${q.unit}` : "";
    row.appendChild(label);
    let field;
    if (q.choices) {
      field = document.createElement("select");
      for (const choice of q.choices) {
        const option = document.createElement("option");
        option.value = choice;
        option.textContent = choice;
        field.appendChild(option);
      }
      field.addEventListener("change", () => { page.values[q.name] = field.value; changed(q.name); });
    } else {
      field = document.createElement("input");
      field.type = "text";
      field.inputMode = "decimal";
      field.spellcheck = false;
      field.addEventListener("input", () => {
        page.values[q.name] = field.value;
        const value = siValue(q, field.value);
        if (slider && Number.isFinite(value)) slider.value = sliderPosition(q, value);
        schedule();
      });
      field.addEventListener("change", () => commit(q.name));
    }
    field.id = id;
    field.className = "number";
    const meaning = document.createElement("span");
    meaning.id = `${id}-meaning`;
    meaning.className = "meaning";
    meaning.textContent = q.automatic ? `${q.meaning} (${q.automaticWord || "auto"}: ${q.automatic})` : q.meaning;
    const error = document.createElement("p");
    error.id = `${id}-error`;
    error.className = "field-error";
    error.setAttribute("aria-live", "polite");
    error.hidden = true;
    const pinned = document.createElement("span");
    pinned.className = "pinned-value";
    pinned.hidden = true;
    field.setAttribute("aria-describedby", `${id}-meaning ${id}-error`);
    row.append(field);
    let slider = null;
    if (!q.choices) {
      slider = document.createElement("input");
      slider.type = "range";
      slider.className = "slider";
      slider.min = "0";
      slider.step = "1";
      slider.max = q.keys ? q.keys.length - 1 : SLIDER_STEPS;
      slider.setAttribute("aria-label", `${q.name}: ${q.meaning}`);
      slider.addEventListener("input", () => {
        field.value = sliderValue(q, Number(slider.value));
        page.values[q.name] = field.value;
        schedule();
      });
      slider.addEventListener("change", () => commit(q.name));
      row.append(slider);
    }
    row.append(pinned, error, meaning);
    form.appendChild(row);
  }

  function buildControls() {
    const form = $("inputs");
    form.textContent = "";
    for (const q of quantities()) controlRow(form, q);
    for (const q of quantities()) setValue(q.name, page.values[q.name]);
  }

  function setValue(name, text) {
    page.values[name] = text;
    const row = document.querySelector(`.control[data-name="${name}"]`);
    if (!row) return;
    row.querySelector(".number").value = text;
    const slider = row.querySelector(".slider");
    const value = siValue(quantity(name), text);
    if (slider && Number.isFinite(value)) slider.value = sliderPosition(quantity(name), value);
  }

  // The sliders at the values the model took, which the server read from the typed texts (so
  // that a text the page cannot read as a number itself still moves its slider); the slider
  // being moved stays where the hand is.
  function followSliders(summary) {
    for (const q of quantities()) {
      const value = q.name === "lens" ? summary.lensPosition : summary.inputs && summary.inputs[q.name];
      const slider = document.querySelector(`.control[data-name="${q.name}"] .slider`);
      if (slider && typeof value === "number" && slider !== document.activeElement) slider.value = sliderPosition(q, value);
    }
  }

  // The value of design A beside each field where it differs (same model only).
  function showPinnedValues() {
    const a = page.pinned && page.pinned.model === page.model ? page.pinned.values : null;
    for (const row of document.querySelectorAll(".control")) {
      const box = row.querySelector(".pinned-value");
      const name = row.dataset.name;
      const differs = a && a[name] !== undefined && a[name].trim() !== page.values[name].trim();
      box.hidden = !differs;
      box.textContent = differs ? `A: ${a[name]}` : "";
    }
  }

  // ---- The models --------------------------------------------------------------------------

  async function loadParams(model) {
    if (!page.paramsOf[model]) {
      const { status, body } = await request(`/api/params?model=${encodeURIComponent(model)}`);
      if (status !== 200) throw new Error(body.error);
      page.paramsOf[model] = body;
    }
    return page.paramsOf[model];
  }

  // Shows a model: its controls, its figures, its sweep and search choices.
  async function showModel(model, values) {
    page.params = await loadParams(model);
    page.model = model;
    page.values = {};
    for (const q of quantities()) page.values[q.name] = values && values[q.name] !== undefined ? values[q.name] : startText(q);
    for (const radio of document.querySelectorAll('#models input[name="model"]')) radio.checked = radio.value === model;
    page.summary = null;
    buildControls();
    explore.fillSweepChoices();
    explore.fillOptimize();
  }

  function buildModels() {
    const box = $("models");
    for (const node of Array.from(box.querySelectorAll("label"))) node.remove();
    for (const model of page.version.models) {
      const label = document.createElement("label");
      const radio = document.createElement("input");
      radio.type = "radio";
      radio.name = "model";
      radio.value = model.name;
      radio.checked = model.name === page.model;
      radio.disabled = !model.available;
      label.title = model.available ? `the ${model.name} model` : `the ${model.name} model is not in this build yet`;
      radio.addEventListener("change", async () => {
        // only the lens stays: the other inputs start again from the new model's start values
        const lens = page.values.lens;
        await showModel(model.name, { lens });
        commit(null);
        schedule();
      });
      label.append(radio, ` ${model.name}`);
      box.appendChild(label);
    }
  }

  // ---- The history of changes --------------------------------------------------------------

  const snapshot = () => ({ model: page.model, values: { ...page.values } });
  const sameDesign = (a, b) => a && b && a.model === b.model &&
    Object.keys(a.values).length === Object.keys(b.values).length &&
    Object.entries(a.values).every(([k, v]) => b.values[k] === v);

  // Takes the design in the controls into the history; a change of the same field soon after
  // the one before it (a slider's steps under the arrow keys) replaces that step.
  function commit(name) {
    const now = snapshot();
    const top = page.history[page.historyIndex];
    if (sameDesign(now, top)) return;
    const time = performance.now();
    const coalesce = name !== null && page.lastCommit.name === name && time - page.lastCommit.at < COALESCE_MS && page.historyIndex > 0;
    page.history.length = page.historyIndex + 1;
    if (coalesce) page.history[page.historyIndex] = now;
    else { page.history.push(now); page.historyIndex++; }
    page.lastCommit = { name, at: time };
    historyButtons();
  }

  function changed(name) {
    commit(name);
    schedule();
  }

  function historyButtons() {
    $("undo").disabled = page.historyIndex <= 0;
    $("redo").disabled = page.historyIndex >= page.history.length - 1;
  }

  async function restore(state) {
    if (state.model !== page.model) await showModel(state.model, state.values);
    else for (const [name, text] of Object.entries(state.values)) setValue(name, text);
    page.lastCommit = { name: null, at: 0 };
    historyButtons();
    schedule();
  }

  async function undo() {
    commit(null);  // a value typed and not yet committed is a step of its own
    if (page.historyIndex <= 0) return;
    page.historyIndex--;
    await restore(page.history[page.historyIndex]);
  }

  async function redo() {
    if (page.historyIndex >= page.history.length - 1) return;
    page.historyIndex++;
    await restore(page.history[page.historyIndex]);
  }

  function historyKey(event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    const key = event.key.toLowerCase();
    if (key !== "z" && key !== "y") return;
    // a text field keeps its own undo of what is typed in it
    const target = event.target;
    if (target && (target.tagName === "TEXTAREA" || (target.tagName === "INPUT" && target.type === "text"))) return;
    event.preventDefault();
    if (key === "y" || event.shiftKey) redo(); else undo();
  }

  // ---- Computing and drawing ---------------------------------------------------------------

  function schedule() {
    clearTimeout(page.timer);
    page.timer = setTimeout(compute, DEBOUNCE_MS);
  }

  async function compute() {
    page.timer = null;
    if (page.inFlight) { page.pending = true; return; }
    page.inFlight = true;
    page.pending = false;
    updateLinks();
    showPinnedValues();
    setStatus("computing…");
    try {
      // the trajectory at the resolution the column is drawn at: a row every two pixels across
      const across = Math.ceil(($("column").clientWidth || 800) * (window.devicePixelRatio || 1));
      const trajectoryRows = Math.max(200, Math.min(4000, Math.ceil(across / 2)));
      const { status, body } = await post("/api/check/run", { ...designBody(), trajectoryRows });
      if (status === 200) show(body);
      else showFailure(body.error || `the server answered ${status}`);
    } catch (error) {
      // the notice says that the server has gone; the design stays in the controls
    } finally {
      page.inFlight = false;
      if (page.pending) compute();
      else if (page.timer === null) for (const done of page.waiting.splice(0)) done();
    }
  }

  // A request the page could not have made right (a fault of the page, not of the design).
  function showFailure(message) {
    const refusal = $("refusal");
    refusal.hidden = false;
    refusal.dataset.kind = "request";
    refusal.textContent = message;
    setStatus("not computed");
    page.runs++;
  }

  // The refusals of the fields, each beside its field; the controls' other fields clear.
  function showRefusals(refusals) {
    const before = page.refusals;
    page.refusals = refusals;
    if (!before.length && !refusals.length) return;  // nothing to mark, nothing to clear
    for (const row of document.querySelectorAll(".control")) {
      const field = row.querySelector(".number");
      const error = row.querySelector(".field-error");
      const own = refusals.filter((r) => r.field.replace(/^inputs\./, "") === row.dataset.name);
      row.classList.toggle("at-fault", own.length > 0);
      field.setAttribute("aria-invalid", own.length > 0 ? "true" : "false");
      error.hidden = own.length === 0;
      error.textContent = own.map((r) => r.error).join("\n");
    }
  }

  function show(check) {
    const started = performance.now();
    const refusal = $("refusal");
    if (!check.refusals.length) {
      // the column first, while the page's layout is still clean: its labels are measured
      page.summary = check.summary;
      page.figures = check.figures;
      drawColumn();
    }
    showRefusals(check.refusals);
    if (check.refusals.length) {
      // not computed: the column and the figures stay those of the last design computed
      refusal.hidden = false;
      refusal.dataset.kind = "input";
      refusal.dataset.code = "";
      refusal.textContent = check.refusals.map((r) => r.error).join("\n");
      setStatus("not computed: an input is refused");
      page.runs++;
      return;
    }
    const body = check.summary;
    const outcome = body.outcome || {};
    if (check.status !== 200) {
      refusal.hidden = false;
      refusal.dataset.kind = outcome.code ? "math" : "lens";
      refusal.dataset.code = outcome.code || "";
      // The program's own words: the run-time error report, or why the lens was refused.
      refusal.textContent = outcome.report ? outcome.report.trim() : (outcome.message || body.error);
    } else {
      refusal.hidden = true;
      refusal.textContent = "";
      refusal.dataset.kind = "";
    }
    followSliders(body);
    showFigures();
    showWarnings(body);
    explore.markSweep();
    setStatus(check.status === 200 ? "computed" : `refused (status ${outcome.status})`);
    page.drawMs = performance.now() - started;  // from the answer to the redrawn page
    page.runs++;
  }

  function drawColumn() {
    if (!page.summary || !page.summary.inputs) return;
    const compare = page.pinned ? page.pinned.summary : null;
    page.drawing = CrtbeamColumn.draw($("column"), page.summary, { compare, readable });
    $("compare-legend").hidden = !compare;
  }

  // ---- The figures -------------------------------------------------------------------------

  // The first estimate beside a figure, where the model gives one: a value of the summary, or
  // another figure of the table (which is then not shown again on its own row).
  // Each function takes a computed design: {summary, figures} as the check of its run answers.
  const ESTIMATES = {
    classic: { NI: { value: (d) => d.summary.gun && d.summary.gun.NI0 }, beta: { value: (d) => d.summary.gun && d.summary.gun.beta0 } },
    physical: { NI: { figure: "NIBusch" } },
  };
  // What a summary holds beside its model's figures and a designer reads with them.
  const EXTRAS = {
    classic: [{ name: "I", unit: "A", meaning: "beam current of the gun", value: (d) => d.summary.gun && d.summary.gun.I }],
  };
  const figureOf = (computed, name) => (computed.figures ? computed.figures[name] : undefined);

  // The figures in the order shown: the spot and the excitation first, then the table's order.
  function figureRows() {
    const estimates = ESTIMATES[page.model] || {};
    const estimateOf = (name) => {
      const e = estimates[name];
      if (!e) return undefined;
      return e.figure ? (d) => figureOf(d, e.figure) : e.value;
    };
    const asEstimates = new Set(Object.values(estimates).map((e) => e.figure).filter(Boolean));
    const table = (page.params.figures || []).filter((f) => !asEstimates.has(f.name));
    const roles = [page.params.roles.spot, page.params.roles.excitation];
    const first = roles.map((name) => table.find((f) => f.name === name)).filter(Boolean);
    const rows = first.concat(table.filter((f) => !roles.includes(f.name)))
      .map((f) => ({ ...f, value: (d) => figureOf(d, f.name), estimate: estimateOf(f.name) }));
    return rows.concat(EXTRAS[page.model] || []);
  }

  // The value of a quantity a pair of the two models names, in a computed design of one model.
  function pairValue(computed, source) {
    if (!computed || !computed.summary) return undefined;
    if (source.kind === "figure") return computed.figures ? computed.figures[source.name] : undefined;
    if (source.kind === "input") return computed.summary.inputs ? computed.summary.inputs[source.name] : undefined;
    return computed.summary.lensPosition;
  }

  function pairUnit(model, source) {
    const params = page.paramsOf[model];
    if (!params) return "";
    if (source.kind === "lens") return params.lens.unit;
    const table = source.kind === "figure" ? params.figures : params.inputs;
    const found = table.find((q) => q.name === source.name);
    return found ? found.unit : "";
  }

  // A design pinned as A of the other model: the quantities both models give side by side
  // (GET /api/version "pairs", as crtbeam run --model both shows them), each with a line under
  // it that says what each model means by it.
  function showPairs(body, a, b) {
    for (const pair of page.version.pairs || []) {
      const sourceA = pair[a.model], sourceB = pair[page.model];
      if (!sourceA || !sourceB) continue;
      const valueA = pairValue(a, sourceA), valueB = pairValue(b, sourceB);
      const unit = pairUnit(page.model, sourceB) || pairUnit(a.model, sourceA);
      const magnitude = [valueA, valueB].filter((v) => Number.isFinite(v)).reduce((m, v) => Math.max(m, Math.abs(v)), 0);
      const shown = readable(unit, magnitude);
      const cell = (cls, v) => {
        const td = document.createElement("td");
        td.className = cls;
        if (Number.isFinite(v)) td.dataset.value = String(v);
        td.textContent = Number.isFinite(v) ? withUnit(decimal(v * shown.factor), shown.unit) : "–";
        return td;
      };
      const row = document.createElement("tr");
      row.className = "pair";
      row.dataset.pair = pair.what;
      const name = document.createElement("th");
      name.scope = "row";
      name.textContent = sourceB.name;
      name.title = sourceA.name === sourceB.name ? pair.what : `${pair.what}: ${sourceA.name} in A's model`;
      row.append(name, cell("pinned", valueA), cell("value", valueB), document.createElement("td"));
      const meaning = document.createElement("tr");
      meaning.className = "pair-meaning";
      const text = document.createElement("td");
      text.colSpan = 4;
      text.textContent = pair.differs;
      meaning.appendChild(text);
      body.append(row, meaning);
    }
  }

  function showFigures() {
    const table = $("figures");
    const [body, more] = table.querySelectorAll("tbody");
    body.textContent = "";
    more.textContent = "";
    const a = page.pinned;
    const b = { summary: page.summary, figures: page.figures };
    table.classList.toggle("comparing", Boolean(a));
    table.querySelector(".pinned-column").hidden = !a;
    table.querySelector(".pinned-column").textContent = a && a.model !== page.model ? `A (${a.model})` : "A";
    table.querySelector(".value-column").textContent = a ? (a.model !== page.model ? `B (${page.model})` : "B") : "value";
    if (a && a.model !== page.model) {
      table.classList.add("two-models");
      showPairs(body, a, b);
      $("more-figures").hidden = true;
      return;
    }
    table.classList.remove("two-models");
    const rows = figureRows();
    rows.forEach((figure, k) => {
      const value = figure.value(b);
      const pinned = a ? figure.value(a) : undefined;
      const first = figure.estimate ? figure.estimate(b) : undefined;
      const magnitude = [value, pinned, first].filter((v) => Number.isFinite(v)).reduce((m, v) => Math.max(m, Math.abs(v)), 0);
      const shown = readable(figure.unit, magnitude);
      const cellOf = (cls, v) => {
        const cell = document.createElement("td");
        cell.className = cls;
        if (v !== undefined && v !== null) {
          cell.dataset.value = String(v);
          cell.textContent = withUnit(decimal(v * shown.factor), shown.unit);
        } else {
          cell.textContent = cls === "value" || cls === "pinned" ? "–" : "";
        }
        return cell;
      };
      const row = document.createElement("tr");
      row.dataset.figure = figure.name;
      row.title = figure.meaning;
      const name = document.createElement("th");
      name.scope = "row";
      name.textContent = figure.name;
      const pinnedCell = cellOf("pinned", pinned);
      pinnedCell.hidden = !a;
      const estimate = cellOf("estimate", first);
      row.append(name, pinnedCell, cellOf("value", value), estimate);
      if (a && Number.isFinite(value) && Number.isFinite(pinned) && value !== pinned) row.classList.add("differs");
      (k < SHOWN_FIGURES ? body : more).appendChild(row);
    });
    const extra = rows.length - SHOWN_FIGURES;
    const button = $("more-figures");
    button.hidden = extra <= 0;
    button.textContent = more.hidden ? `all ${rows.length} figures` : "fewer figures";
  }

  function toggleFigures() {
    const more = $("figures").querySelectorAll("tbody")[1];
    more.hidden = !more.hidden;
    $("more-figures").setAttribute("aria-expanded", String(!more.hidden));
    showFigures();
  }

  function showWarnings(summary) {
    const list = $("warnings");
    list.textContent = "";
    for (const warning of summary.warnings || []) {
      const item = document.createElement("li");
      item.dataset.kind = warning.kind;
      item.textContent = warning.message;
      list.appendChild(item);
    }
    if (!list.children.length) {
      const item = document.createElement("li");
      item.className = "none";
      item.textContent = "none";
      list.appendChild(item);
    }
  }

  function hover(event) {
    if (!page.drawing || !page.drawing.rows.length) return;
    const svg = $("column");
    const box = svg.getBoundingClientRect();
    const scale = Number(svg.viewBox.baseVal.width) / box.width;
    const z = page.drawing.zAt((event.clientX - box.left) * scale) / 1e3;
    let best = null;
    for (const row of page.drawing.rows) {
      if (best === null || Math.abs(row.Z - z) < Math.abs(best.Z - z)) best = row;
    }
    page.drawing.show(best);
    const readout = $("readout");
    readout.textContent = `Z = ${decimal(best.Z * 1e3, 5)} mm   R = ${decimal(best.R * 1e3, 4)} mm   ` +
      `R′ = ${decimal(best.dRdZ, 4)}   U = ${decimal(best.U, 5)} V   ` +
      (best.pass !== undefined ? `(pass ${best.pass})` : `B = ${decimal(best.B * 1e3, 4)} mT`);
  }

  // ---- Comparing two designs ---------------------------------------------------------------

  function compareButtons() {
    $("pin").textContent = page.pinned ? "Pin this as A" : "Pin as A";
    $("swap").hidden = !page.pinned;
    $("unpin").hidden = !page.pinned;
  }

  function pin() {
    if (!page.summary) return;
    page.pinned = { model: page.model, values: { ...page.values }, summary: page.summary, figures: page.figures };
    compareButtons();
    redrawCompared();
  }

  function unpin() {
    page.pinned = null;
    compareButtons();
    redrawCompared();
  }

  // A into the controls, and the design that was there pinned as A.
  async function swap() {
    if (!page.pinned || !page.summary) return;
    const a = page.pinned;
    page.pinned = { model: page.model, values: { ...page.values }, summary: page.summary, figures: page.figures };
    compareButtons();
    await restore({ model: a.model, values: a.values });
    commit(null);
  }

  function redrawCompared() {
    showPinnedValues();
    drawColumn();
    if (page.summary) showFigures();
  }

  // The sweep and the search (explore.js), on what this file keeps.
  const explore = CrtbeamExplore(page, {
    $, post, readable, decimal, withUnit, labelOf, quantities, quantity, figureSpec, isStart, setValue, changed,
    typedText, siValue,
  });

  // ---- Start -------------------------------------------------------------------------------

  async function start() {
    try {
      page.version = (await request("/api/version")).body;
      $("version").textContent = page.version.version;
      let model = new URLSearchParams(location.search).get("model") || "classic";
      if (!page.version.models.some((m) => m.name === model && m.available)) model = "classic";
      page.model = model;
      page.params = await loadParams(model);
      readQuery();
    } catch (error) {
      setStatus("the page could not start");
      return;
    }
    buildModels();
    await showModel(page.model, page.values);
    commit(null);
    $("reset").addEventListener("click", () => {
      for (const q of quantities()) setValue(q.name, startText(q));
      changed(null);
    });
    $("undo").addEventListener("click", undo);
    $("redo").addEventListener("click", redo);
    document.addEventListener("keydown", historyKey);
    $("pin").addEventListener("click", pin);
    $("unpin").addEventListener("click", unpin);
    $("swap").addEventListener("click", swap);
    $("more-figures").addEventListener("click", toggleFigures);
    explore.attach();
    $("column").addEventListener("mousemove", hover);
    $("column").addEventListener("mouseleave", () => { if (page.drawing) page.drawing.show(null); $("readout").textContent = ""; });
    new ResizeObserver(() => { drawColumn(); explore.resized(); }).observe($("column"));
    setInterval(heartbeat, HEARTBEAT_MS);
    compute();
  }

  start();
})();
