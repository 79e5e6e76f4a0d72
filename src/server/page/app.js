// The design page: every input of the model's table as a number field with its unit and a
// slider over its range, the lens position among them; a change recomputes (debounced, at most
// one request in flight) and redraws the column, the figures and the warnings. The design
// lives in the page's URL, so that a link reproduces it. Names, units, start values and ranges
// come from GET /api/params, the models from GET /api/version.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const DEBOUNCE_MS = 4;
  const HEARTBEAT_MS = 2000;
  const SLIDER_STEPS = 1000;

  const page = {
    params: null,       // GET /api/params
    version: null,      // GET /api/version
    model: "classic",
    values: {},         // name -> the typed text, for the lens and every input
    summary: null,      // the last answer of /api/run (its outcome may be a refusal)
    drawing: null,
    inFlight: false,
    pending: false,
    timer: null,
    gone: false,
    sweep: null,        // {name, x: [...], spot: [...], NI: [...], records}
    plot: null,
    sweepIndex: null,   // the point the arrow keys have chosen
    runs: 0,            // answers drawn, for the tests
    drawMs: 0,          // how long the last answer took to draw
  };
  window.crtbeamPage = page;

  // ---- Numbers as a designer reads them ----------------------------------------------------

  function decimal(value, digits) {
    if (value === null || value === undefined || !Number.isFinite(value)) return "–";
    return String(Number(value.toPrecision(digits || 4)));
  }

  // The figures of each model: the summary's member, its unit as shown, the factor from SI,
  // and the first estimate beside it where the model gives one.
  const result = (name) => (s) => s.results && s.results[name];
  const FIGURES = {
    classic: [
      { name: "minRadius", label: "spot radius", unit: "µm", factor: 1e6, value: result("minRadius") },
      { name: "screenZ", label: "screen Z", unit: "mm", factor: 1e3, value: result("screenZ") },
      { name: "throw", label: "throw", unit: "mm", factor: 1e3, value: (s) => s.results && s.lens ? Math.fround(s.results.screenZ - s.lens.Z) : undefined },
      { name: "lensZ", label: "lens Z", unit: "mm", factor: 1e3, value: (s) => s.lens && s.lens.Z },
      { name: "NI", label: "NI", unit: "A", factor: 1, value: result("NI"), estimate: (s) => s.gun && s.gun.NI0 },
      { name: "beta", label: "β", unit: "mrad", factor: 1e3, value: result("beta"), estimate: (s) => s.gun && s.gun.beta0 },
      { name: "lensPower", label: "lens power", unit: "1/m", factor: 1, value: result("lensPower") },
      { name: "I", label: "beam current", unit: "mA", factor: 1e3, value: (s) => s.gun && s.gun.I },
      { name: "Rk", label: "Rk (cathode)", unit: "mm", factor: 1e3, value: result("Rk") },
      { name: "Ra", label: "Ra (anode)", unit: "mm", factor: 1e3, value: result("Ra") },
    ],
    // the spot budget first; Busch's thin lens as the first estimate of NI
    physical: [
      { name: "spot", label: "spot radius", unit: "µm", factor: 1e6, value: result("spot") },
      { name: "spotEnvelope", label: "· envelope", unit: "µm", factor: 1e6, value: result("spotEnvelope") },
      { name: "spotSpherical", label: "· spherical", unit: "µm", factor: 1e6, value: result("spotSpherical") },
      { name: "spotChromatic", label: "· chromatic", unit: "µm", factor: 1e6, value: result("spotChromatic") },
      { name: "spotPlaneZ", label: "aberrations at Z", unit: "mm", factor: 1e3, value: result("spotPlaneZ") },
      { name: "screenZ", label: "screen Z", unit: "mm", factor: 1e3, value: result("screenZ") },
      { name: "lensZ", label: "coil centre Z", unit: "mm", factor: 1e3, value: (s) => s.lens && s.lens.Z },
      { name: "NI", label: "NI", unit: "A", factor: 1, value: result("NI"), estimate: result("NIBusch") },
      { name: "lensRadius", label: "beam radius at the coil", unit: "mm", factor: 1e3, value: result("lensRadius") },
      { name: "coilFocalLength", label: "coil's focal length", unit: "mm", factor: 1e3, value: result("coilFocalLength") },
      { name: "Cs", label: "Cs", unit: "mm", factor: 1e3, value: result("Cs") },
      { name: "Cc", label: "Cc", unit: "mm", factor: 1e3, value: result("Cc") },
      { name: "current", label: "beam current", unit: "mA", factor: 1e3, value: result("current") },
      { name: "startPotential", label: "U at the anode plane", unit: "V", factor: 1, value: result("startPotential") },
      { name: "Rk", label: "Rk (cathode)", unit: "mm", factor: 1e3, value: result("Rk") },
      { name: "Ra", label: "Ra (anode)", unit: "mm", factor: 1e3, value: result("Ra") },
    ],
  };
  // The warnings that say a point has no focus, by model.
  const NO_FOCUS = ["noWaist", "coilTooWeak"];

  // ---- The server --------------------------------------------------------------------------

  // A request; a network error is tried once more on a fresh connection (a kept-alive one may
  // have been closed by the server just as it was reused) before the server counts as gone.
  async function request(path, options) {
    let response;
    try {
      response = await fetch(path, options);
    } catch (first) {
      try {
        await new Promise((done) => setTimeout(done, 150));
        response = await fetch(path, options);
      } catch (error) {
        serverGone();
        throw error;
      }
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

  function quantities() {
    return [page.params.lens].concat(page.params.inputs);
  }

  function startText(quantity) { return String(quantity.start); }

  // A choice goes by its name, an input left to the model as "auto"; the others as numbers.
  function inputValue(input) {
    const text = page.values[input.name].trim();
    if (input.choices || (input.automatic && text === "auto")) return text;
    return text === "" ? NaN : Number(text);
  }

  function designBody() {
    const inputs = {};
    for (const input of page.params.inputs) inputs[input.name] = inputValue(input);
    return { lens: Number(page.values.lens), inputs, model: page.model };
  }

  function isStart(input) {
    const value = inputValue(input);
    return typeof value === "string" ? value === input.start : value === Number(input.start);
  }

  // The lens and every input that differs from its start value.
  function designQuery() {
    const query = new URLSearchParams();
    query.set("lens", page.values.lens);
    for (const input of page.params.inputs) {
      if (!isStart(input)) query.set(input.name, page.values[input.name]);
    }
    if (page.model !== "classic") query.set("model", page.model);
    return query;
  }

  // The design of the URL; on a change of model only the lens stays.
  function readQuery(lensOnly) {
    const query = new URLSearchParams(location.search);
    for (const quantity of quantities()) {
      const given = query.has(quantity.name) && (!lensOnly || quantity.name === "lens");
      page.values[quantity.name] = given ? query.get(quantity.name) : startText(quantity);
    }
  }

  // What only some models have: the throw as a search target, the classic results file.
  function modelParts() {
    const throwGoal = document.querySelector('input[name="goal"][value="throw"]');
    const hasThrow = (page.params.figures || []).some((f) => f.name === "throw");
    throwGoal.disabled = !hasThrow;
    $("optimize-throw").disabled = !hasThrow;
    if (!hasThrow) document.querySelector('input[name="goal"][value="spot"]').checked = true;
    $("download-results").textContent = page.model === "classic" ? "results file (cp866)" : "report (text)";
  }

  function updateLinks() {
    const query = designQuery().toString();
    history.replaceState(null, "", `/?${query}`);
    const links = {
      "download-design": "design.toml", "download-summary": "summary.json", "download-results": "results.res",
      "download-svg": "column.svg", "download-png": "column.png",
    };
    for (const [id, name] of Object.entries(links)) $(id).href = `/download/${name}?${query}`;
  }

  // ---- The controls ------------------------------------------------------------------------

  function sliderPosition(quantity, value) {
    if (quantity.keys) {
      let best = 0;
      quantity.keys.forEach((key, k) => { if (Math.abs(key - value) < Math.abs(quantity.keys[best] - value)) best = k; });
      return best;
    }
    const t = (value - quantity.min) / (quantity.max - quantity.min);
    return Math.round(Math.min(1, Math.max(0, t)) * SLIDER_STEPS);
  }

  function sliderValue(quantity, position) {
    if (quantity.keys) return String(quantity.keys[position]);
    const value = quantity.min + (position / SLIDER_STEPS) * (quantity.max - quantity.min);
    return String(Number(value.toPrecision(4)));
  }

  // A choice: a list of its names.
  function choiceControl(form, quantity) {
    const row = document.createElement("div");
    row.className = "control choice";
    row.dataset.name = quantity.name;
    const id = `input-${quantity.name}`;
    row.innerHTML = `<label for="${id}"><span class="name"></span></label><select id="${id}" class="number"></select>`;
    row.querySelector(".name").textContent = quantity.name;
    row.title = quantity.meaning;
    const select = row.querySelector("select");
    for (const choice of quantity.choices) {
      const option = document.createElement("option");
      option.value = choice;
      option.textContent = choice;
      select.appendChild(option);
    }
    select.value = page.values[quantity.name];
    select.setAttribute("aria-label", `${quantity.name}: ${quantity.meaning}`);
    const meaning = document.createElement("span");
    meaning.className = "meaning";
    meaning.textContent = quantity.meaning;
    row.appendChild(meaning);
    select.addEventListener("change", () => {
      page.values[quantity.name] = select.value;
      schedule();
    });
    form.appendChild(row);
  }

  function buildControls() {
    const form = $("inputs");
    form.textContent = "";
    for (const quantity of quantities()) {
      if (quantity.choices) { choiceControl(form, quantity); continue; }
      const row = document.createElement("div");
      row.className = "control";
      row.dataset.name = quantity.name;
      const id = `input-${quantity.name}`;
      row.innerHTML = `<label for="${id}"><span class="name"></span> <span class="unit"></span></label>
        <input id="${id}" class="number" type="text" inputmode="decimal" spellcheck="false">
        <input class="slider" type="range" min="0" step="1">`;
      row.querySelector(".name").textContent = quantity.name;
      row.querySelector(".unit").textContent = quantity.unit ? `(${quantity.unit})` : "";
      row.title = quantity.meaning;
      const number = row.querySelector(".number");
      const slider = row.querySelector(".slider");
      slider.max = quantity.keys ? quantity.keys.length - 1 : SLIDER_STEPS;
      slider.setAttribute("aria-label", `${quantity.name}: ${quantity.meaning}`);
      number.setAttribute("aria-describedby", `${id}-meaning`);
      const meaning = document.createElement("span");
      meaning.id = `${id}-meaning`;
      meaning.className = "meaning";
      meaning.textContent = quantity.automatic ? `${quantity.meaning} (auto: ${quantity.automatic})` : quantity.meaning;
      row.appendChild(meaning);
      number.value = page.values[quantity.name];
      slider.value = sliderPosition(quantity, Number(number.value));
      number.addEventListener("input", () => {
        page.values[quantity.name] = number.value;
        const value = Number(number.value);
        if (number.value.trim() !== "" && Number.isFinite(value)) slider.value = sliderPosition(quantity, value);
        schedule();
      });
      slider.addEventListener("input", () => {
        number.value = sliderValue(quantity, Number(slider.value));
        page.values[quantity.name] = number.value;
        schedule();
      });
      form.appendChild(row);
    }
  }

  function setValue(name, text) {
    page.values[name] = text;
    const row = document.querySelector(`.control[data-name="${name}"]`);
    if (!row) return;
    const quantity = quantities().find((q) => q.name === name);
    row.querySelector(".number").value = text;
    const slider = row.querySelector(".slider");
    if (slider) slider.value = sliderPosition(quantity, Number(text));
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
        page.model = model.name;
        page.values = {};
        await loadParams();
        readQuery(true);
        buildControls();
        fillSweepChoices();
        modelParts();
        schedule();
      });
      label.append(radio, ` ${model.name}`);
      box.appendChild(label);
    }
  }

  // ---- Computing and drawing ---------------------------------------------------------------

  function schedule() {
    clearTimeout(page.timer);
    page.timer = setTimeout(compute, DEBOUNCE_MS);
  }

  async function compute() {
    if (page.inFlight) { page.pending = true; return; }
    page.inFlight = true;
    page.pending = false;
    updateLinks();
    setStatus("computing…");
    try {
      // the trajectory at the resolution the column is drawn at: a row every two pixels across
      const across = Math.ceil(($("column").clientWidth || 800) * (window.devicePixelRatio || 1));
      const { status, body } = await post("/api/run", { ...designBody(), trajectoryRows: Math.max(200, Math.min(4000, Math.ceil(across / 2))) });
      show(status, body);
    } catch (error) {
      // the notice says that the server has gone; the design stays in the controls
    } finally {
      page.inFlight = false;
      if (page.pending) compute();
    }
  }

  function show(status, body) {
    const started = performance.now();
    const refusal = $("refusal");
    document.querySelectorAll(".control.at-fault").forEach((row) => row.classList.remove("at-fault"));
    if (status !== 200 && status !== 422) {
      // a request the server refused (a value it cannot read): said beside the design
      refusal.hidden = false;
      refusal.textContent = body.error || `the server answered ${status}`;
      refusal.dataset.kind = "request";
      const field = (body.field || "").replace(/^inputs\./, "");
      const row = document.querySelector(`.control[data-name="${field}"]`);
      if (row) row.classList.add("at-fault");
      setStatus("not computed");
      page.runs++;
      return;
    }
    page.summary = body;
    const outcome = body.outcome || {};
    if (status === 422) {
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
    drawColumn();
    showFigures(body);
    showWarnings(body);
    markSweep();
    setStatus(status === 200 ? "computed" : `refused (status ${outcome.status})`);
    page.drawMs = performance.now() - started;  // from the answer to the redrawn page
    page.runs++;
  }

  function drawColumn() {
    if (!page.summary || !page.summary.inputs) return;
    page.drawing = CrtbeamColumn.draw($("column"), page.summary);
  }

  function showFigures(summary) {
    const body = $("figures").querySelector("tbody");
    body.textContent = "";
    for (const figure of FIGURES[page.model] || []) {
      const value = figure.value(summary);
      const row = document.createElement("tr");
      row.dataset.figure = figure.name;
      const name = document.createElement("th");
      name.scope = "row";
      name.textContent = figure.label;
      const cell = document.createElement("td");
      cell.className = "value";
      if (value !== undefined && value !== null) cell.dataset.value = String(value);
      cell.textContent = value === undefined || value === null ? "–" : `${decimal(value * figure.factor)} ${figure.unit}`;
      const estimate = document.createElement("td");
      estimate.className = "estimate";
      const first = figure.estimate ? figure.estimate(summary) : undefined;
      if (first !== undefined && first !== null) {
        estimate.dataset.value = String(first);
        estimate.textContent = `${decimal(first * figure.factor)} ${figure.unit}`;
      }
      row.append(name, cell, estimate);
      body.appendChild(row);
    }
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

  // ---- The sweep ---------------------------------------------------------------------------

  function fillSweepChoices() {
    const select = $("sweep-name");
    const chosen = select.value || "lens";
    select.textContent = "";
    for (const quantity of quantities()) {
      if (quantity.choices) continue;  // a choice is set, not swept
      const option = document.createElement("option");
      option.value = quantity.name;
      option.textContent = quantity.unit ? `${quantity.name} (${quantity.unit})` : quantity.name;
      select.appendChild(option);
    }
    select.value = select.querySelector(`option[value="${chosen}"]`) ? chosen : "lens";
    sweepRange();
  }

  function sweepRange() {
    const quantity = quantities().find((q) => q.name === $("sweep-name").value);
    $("sweep-from").value = quantity.min;
    $("sweep-to").value = quantity.max;
  }

  async function runSweep(event) {
    event.preventDefault();
    const name = $("sweep-name").value;
    const quantity = quantities().find((q) => q.name === name);
    const body = designBody();
    const vary = { name, from: Number($("sweep-from").value), to: Number($("sweep-to").value), count: Number($("sweep-count").value) };
    if (quantity.keys) { vary.spacing = "keys"; delete vary.count; }
    const request = { vary: [vary], inputs: body.inputs, model: page.model };
    if (name !== "lens") request.lens = body.lens;
    else delete request.inputs.lens;
    delete request.inputs[name];
    $("sweep-note").textContent = "sweeping…";
    $("sweep-run").disabled = true;
    try {
      const { status, body: answer } = await post("/api/sweep", request);
      if (status !== 200) {
        $("sweep-note").textContent = answer.error || `the server answered ${status}`;
        return;
      }
      const records = answer.records;
      const { spot, excitation } = page.params.roles;
      const good = (r) => r.outcome === "done" && r[spot] !== null && !r.warnings.some((w) => NO_FOCUS.includes(w.kind));
      page.sweep = {
        name, records,
        x: records.map((r) => r[name]),
        spot: records.map((r) => (good(r) ? r[spot] * 1e6 : null)),
        NI: records.map((r) => (good(r) ? r[excitation] : null)),
      };
      const failed = records.filter((r) => !good(r)).length;
      $("sweep-note").textContent = `${records.length} points` + (failed ? `, ${failed} without a focus (gaps)` : "") +
        "; click a point to take that design";
      drawSweep();
    } catch (error) {
      $("sweep-note").textContent = "no answer: the server has gone";
    } finally {
      $("sweep-run").disabled = false;
    }
  }

  function drawSweep() {
    const box = $("sweep-plot");
    if (page.plot) { page.plot.destroy(); page.plot = null; }
    if (!page.sweep) return;
    const quantity = quantities().find((q) => q.name === page.sweep.name);
    const width = Math.max(300, box.clientWidth);
    const marker = {
      hooks: {
        draw: [(u) => {
          const current = Number(page.values[page.sweep.name]);
          if (!Number.isFinite(current)) return;
          const x = u.valToPos(current, "x", true);
          const ctx = u.ctx;
          ctx.save();
          ctx.strokeStyle = "#b03060";
          ctx.lineWidth = 2 * devicePixelRatio;
          ctx.setLineDash([6 * devicePixelRatio, 4 * devicePixelRatio]);
          ctx.beginPath();
          ctx.moveTo(x, u.bbox.top);
          ctx.lineTo(x, u.bbox.top + u.bbox.height);
          ctx.stroke();
          ctx.restore();
        }],
      },
    };
    page.plot = new uPlot({
      width, height: 260,
      plugins: [marker],
      scales: { x: { time: false }, spot: {}, NI: {} },
      axes: [
        { label: quantity.unit ? `${quantity.name} (${quantity.unit})` : quantity.name },
        { scale: "spot", label: "spot radius (µm)" },
        { scale: "NI", label: "NI (A)", side: 1, grid: { show: false } },
      ],
      series: [
        { label: quantity.name, value: (u, v) => (v === null || v === undefined ? "–" : decimal(v, 5)) },
        { label: "spot radius (µm)", scale: "spot", stroke: "#1f5fa8", width: 2, points: { show: true, size: 4 }, value: (u, v) => (v === null ? "–" : decimal(v, 4)) },
        { label: "NI (A)", scale: "NI", stroke: "#c06000", width: 2, points: { show: true, size: 4 }, value: (u, v) => (v === null ? "–" : decimal(v, 4)) },
      ],
    }, [page.sweep.x, page.sweep.spot, page.sweep.NI], box);
    page.plot.over.addEventListener("click", () => {
      const index = page.plot.cursor.idx;
      if (index === null || index === undefined) return;
      takeSweepPoint(index);
    });
    page.sweepIndex = null;
  }

  // Without a mouse: the arrow keys walk the points of the focused plot, Enter takes one.
  function sweepKey(event) {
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
    const left = page.plot.valToPos(page.sweep.x[index], "x");
    page.plot.setCursor({ left, top: page.plot.bbox.height / devicePixelRatio / 2 });
    const value = page.sweep.spot[index];
    $("sweep-note").textContent = `${page.sweep.name} = ${decimal(page.sweep.x[index], 5)}: spot ` +
      `${value === null ? "no focus" : `${decimal(value)} µm`}; Enter takes this design`;
  }

  function takeSweepPoint(index) {
    const value = page.sweep.records[index][page.sweep.name];
    setValue(page.sweep.name, String(value));
    schedule();
  }

  function markSweep() {
    if (page.plot) page.plot.redraw(false, false);
  }

  // ---- The search --------------------------------------------------------------------------

  async function runOptimize(event) {
    event.preventDefault();
    const body = designBody();
    const goal = document.querySelector('input[name="goal"]:checked').value;
    const request = {
      vary: [{ name: "lens", from: page.params.lens.min, to: page.params.lens.max }],
      inputs: body.inputs, model: page.model,
    };
    if (goal === "spot") request.minimize = page.params.roles.spot;
    else request.targets = [`throw=${$("optimize-throw").value.trim()}`];
    const progress = $("optimize-progress");
    progress.hidden = false;
    progress.removeAttribute("value");
    $("optimize-run").disabled = true;
    $("optimize-note").textContent = "searching over the lens position…";
    try {
      const { status, body: answer } = await post("/api/optimize", request);
      if (status !== 200) {
        $("optimize-note").textContent = answer.error || `the server answered ${status}`;
        return;
      }
      progress.max = 1;
      progress.value = 1;
      if (!answer.best) {
        $("optimize-note").textContent = "no design could be computed over the lens positions";
        return;
      }
      const lens = answer.best.lens;
      $("optimize-note").textContent = `${answer.feasible ? "best" : "nearest"}: lens = ${decimal(lens * 1e3, 5)} mm, ` +
        `spot ${decimal(answer.best.figures[page.params.roles.spot] * 1e6)} µm, after ${answer.calculations} calculations ` +
        `(${answer.gridCalculations} on the grid, ${answer.refinementCalculations} refining) in ${decimal(answer.seconds * 1e3, 3)} ms`;
      setValue("lens", String(lens));
      schedule();
    } catch (error) {
      $("optimize-note").textContent = "no answer: the server has gone";
    } finally {
      $("optimize-run").disabled = false;
      setTimeout(() => { progress.hidden = true; }, 600);
    }
  }

  // ---- Start -------------------------------------------------------------------------------

  async function loadParams() {
    const { status, body } = await request(`/api/params?model=${encodeURIComponent(page.model)}`);
    if (status !== 200) throw new Error(body.error);
    page.params = body;
    for (const quantity of quantities()) {
      if (page.values[quantity.name] === undefined) page.values[quantity.name] = startText(quantity);
    }
  }

  async function start() {
    try {
      page.version = (await request("/api/version")).body;
      $("version").textContent = page.version.version;
      page.model = new URLSearchParams(location.search).get("model") || "classic";
      if (!page.version.models.some((m) => m.name === page.model && m.available)) page.model = "classic";
      await loadParams();
      readQuery();
    } catch (error) {
      setStatus("the page could not start");
      return;
    }
    buildModels();
    buildControls();
    fillSweepChoices();
    modelParts();
    $("reset").addEventListener("click", () => {
      for (const quantity of quantities()) setValue(quantity.name, startText(quantity));
      schedule();
    });
    $("sweep-name").addEventListener("change", sweepRange);
    $("sweep-form").addEventListener("submit", runSweep);
    $("sweep-plot").addEventListener("keydown", sweepKey);
    $("optimize-form").addEventListener("submit", runOptimize);
    $("column").addEventListener("mousemove", hover);
    $("column").addEventListener("mouseleave", () => { if (page.drawing) page.drawing.show(null); $("readout").textContent = ""; });
    new ResizeObserver(() => { drawColumn(); if (page.plot) drawSweep(); }).observe($("column"));
    setInterval(heartbeat, HEARTBEAT_MS);
    compute();
  }

  start();
})();
