// The column drawn in the page as SVG, from the run summary the API gives: the field window,
// the two cylinders, the cathode, the beam band ±R of both passes, the restart at Rx, the coil
// and its plane, the screen and the waist (magnified in an inset), the design warnings where
// they apply, and U(Z) in a panel below on the same Z axis. A model without passes (the
// physical one) has one continuous beam from the anode plane to the screen, cylinders over the
// whole column, the image where its aberrations are taken, and the coil's B(Z) beside U(Z).
// A pinned design (the page's comparison) is drawn over it as a dashed outline of its beam, its
// screen and its U(Z), on the same axes.
// Millimetres throughout, as the column picture of `crtbeam run --column` has them.
//
// Labels are placed by measuring them: each has a few places (and shorter wordings) in the
// order it prefers, and takes the first where its box stays inside its panel and meets no box
// placed before it, nor the beam, the electrodes, the coil, the screen or the inset; a label
// with no such place is left out (its value is in the controls and the figures). The inset
// takes the first of its places that covers no beam.
"use strict";

const CrtbeamColumn = (() => {
  const NS = "http://www.w3.org/2000/svg";
  const MM = 1e3;
  const GAP = 2;  // the least room between two labels, px

  function element(parent, name, attributes, text) {
    const node = document.createElementNS(NS, name);
    for (const [key, value] of Object.entries(attributes || {})) node.setAttribute(key, value);
    if (text !== undefined) node.textContent = text;
    parent.appendChild(node);
    return node;
  }

  function niceTicks(low, high, count) {
    const span = high - low;
    if (!(span > 0)) return [low];
    const raw = span / Math.max(1, count);
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw) || raw;
    const ticks = [];
    for (let t = Math.ceil(low / step) * step; t <= high + 1e-9 * span; t += step) {
      ticks.push(Math.abs(t) < step * 1e-9 ? 0 : t);
    }
    return ticks;
  }

  function tickText(value) {
    return String(Number(value.toPrecision(6)));
  }

  function short(value) {
    return String(Number(value.toPrecision(4)));
  }

  // ---- Boxes and the placing of labels ----------------------------------------------------

  const rect = (x, y, width, height) => ({ x, y, width, height });

  function meets(a, b, gap) {
    return a.x < b.x + b.width + gap && b.x < a.x + a.width + gap &&
      a.y < b.y + b.height + gap && b.y < a.y + a.height + gap;
  }

  function within(box, area) {
    return box.x >= area.x - 0.5 && box.y >= area.y - 0.5 &&
      box.x + box.width <= area.x + area.width + 0.5 && box.y + box.height <= area.y + area.height + 0.5;
  }

  // Labels of one panel: each takes the first of its places that lies inside the panel and
  // meets nothing taken before it.
  class Placer {
    constructor(parent, area, gap = GAP) {
      this.parent = parent;
      this.area = area;
      this.gap = gap;
      this.taken = [];    // the boxes of the labels placed, and of the inset
      this.shapes = [];   // what a label must not cover
    }

    free(box, gap) {
      return this.taken.every((t) => !meets(box, t, gap)) && this.shapes.every((s) => !meets(box, s, 0));
    }

    // places: [{x, y, anchor, text}], best first; attributes for the text element.
    label(places, attributes) {
      const node = element(this.parent, "text", attributes);
      for (const place of places) {
        node.setAttribute("x", place.x);
        node.setAttribute("y", place.y);
        node.setAttribute("text-anchor", place.anchor || "middle");
        node.textContent = place.text;
        const b = node.getBBox();
        const box = rect(b.x, b.y, b.width, b.height);
        if (within(box, place.area || this.area) && this.free(box, this.gap)) {
          this.taken.push(box);
          return node;
        }
      }
      node.remove();
      return null;
    }
  }

  // The band ±R of rows as strips a few pixels wide, for the placing of labels and the inset.
  function bandStrips(rows, x, y, width) {
    const strips = new Map();
    for (const row of rows) {
      const px = x(row.Z * MM);
      const key = Math.floor(px / width);
      const r = Math.abs(row.R) * MM;
      strips.set(key, Math.max(strips.get(key) || 0, r));
    }
    return Array.from(strips, ([key, r]) => rect(key * width, y(r), width, y(-r) - y(r)));
  }

  // ---- The drawing ------------------------------------------------------------------------

  // The rows of the band: the first pass up to the lens row, then the second pass; or the one
  // continuous beam of a model without passes.
  function bands(summary) {
    const rows = summary.trajectory || [];
    const lensRow = summary.lens && summary.lens.row !== undefined ? summary.lens.row : Infinity;
    const first = [], second = [], continuous = [];
    for (const row of rows) {
      if (row.Z === null || row.R === null) continue;
      if (row.pass === undefined) continuous.push(row);
      else if (row.pass === 1 && row.row <= lensRow) first.push(row);
      else if (row.pass === 2) second.push(row);
    }
    return { first, second, continuous };
  }

  // How far a summary's column reaches: its last Z, its widest beam, its screen and its lens.
  function extent(summary) {
    const { first, second, continuous } = bands(summary);
    let zLast = 0, rBeam = 0;
    for (const row of first.concat(second, continuous)) {
      zLast = Math.max(zLast, row.Z * MM);
      rBeam = Math.max(rBeam, Math.abs(row.R) * MM);
    }
    const screenZ = summary.results && summary.results.screenZ !== undefined && summary.results.screenZ !== null
      ? summary.results.screenZ * MM : null;
    const lensZ = summary.lens ? summary.lens.Z * MM : null;
    return { zLast, rBeam, screenZ, lensZ };
  }

  function bandPoints(rows, x, y) {
    const top = rows.map((r) => `${x(r.Z * MM).toFixed(2)},${y(Math.abs(r.R) * MM).toFixed(2)}`);
    const bottom = rows.slice().reverse().map((r) => `${x(r.Z * MM).toFixed(2)},${y(-Math.abs(r.R) * MM).toFixed(2)}`);
    return top.concat(bottom).join(" ");
  }

  // options.compare: the summary of the pinned design A, drawn as an outline; options.readable:
  // the unit a value of an SI unit is shown in (app.js), for the labels that carry a voltage.
  function draw(svg, summary, options = {}) {
    while (svg.firstChild) svg.removeChild(svg.firstChild);
    const width = Math.max(240, svg.clientWidth || 800);
    const height = Math.max(240, svg.clientHeight || 500);
    svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
    const inputs = summary.inputs;
    const pinned = options.compare && options.compare.inputs ? options.compare : null;
    const { first, second, continuous } = bands(summary);
    const all = first.concat(second, continuous);
    const passes = continuous.length === 0;
    const Z0 = inputs.Z0 * MM, Rc = inputs.Rc * MM, S = inputs.S * MM, Rm = inputs.Rm * MM;
    const own = extent(summary);
    const { lensZ, screenZ } = own;
    const other = pinned ? extent(pinned) : { zLast: 0, rBeam: 0, screenZ: null, lensZ: null };
    const zFar = Math.max(own.zLast, other.zLast, screenZ || 0, other.screenZ || 0,
      lensZ !== null ? lensZ + 0.15 * Rm : 0, Z0 + 2 * Rc);
    const zMin = -0.03 * zFar, zMax = 1.04 * zFar;
    const rLimit = 1.18 * Math.max(own.rBeam, other.rBeam, 1.1 * Rc, Rm * 1.11 + 0.05 * zFar);

    const left = 58, right = passes ? 14 : 40;  // room for the B(Z) scale
    const upperTop = 12, upperHeight = Math.round(height * 0.64);
    const lowerTop = upperTop + upperHeight + 34, lowerHeight = height - lowerTop - 30;
    const plotWidth = width - left - right;
    const x = (z) => left + ((z - zMin) / (zMax - zMin)) * plotWidth;
    const y = (r) => upperTop + upperHeight / 2 - (r / rLimit) * (upperHeight / 2);
    Object.assign(svg.dataset, {
      zMin: zMin, zMax: zMax, rLimit: rLimit, plotLeft: left, plotWidth: plotWidth,
      upperTop: upperTop, upperHeight: upperHeight, lowerTop: lowerTop, lowerHeight: lowerHeight,
    });
    const upperArea = rect(left, upperTop, plotWidth, upperHeight);
    const zTicks = Math.max(3, Math.floor(plotWidth / 58));  // tick labels a few widths apart

    const clipId = "column-clip";
    const defs = element(svg, "defs");
    const clip = element(defs, "clipPath", { id: clipId });
    element(clip, "rect", { x: left, y: upperTop, width: plotWidth, height: upperHeight });
    const upper = element(svg, "g", { class: "upper", "clip-path": `url(#${clipId})` });
    const labels = element(svg, "g", { class: "labels" });
    const placer = new Placer(labels, upperArea);

    // The field window Z0 ± 2 Rc (the classic model's; the Laplace solution reaches everywhere).
    const windowStart = Math.max(zMin, Z0 - 2 * Rc), windowEnd = Math.min(zMax, Z0 + 2 * Rc);
    if (passes) {
      element(upper, "rect", {
        class: "field-window", x: x(windowStart), y: upperTop,
        width: Math.max(0, x(windowEnd) - x(windowStart)), height: upperHeight,
        "data-z-from": windowStart, "data-z-to": windowEnd,
      });
    }
    element(upper, "line", { class: "axis-line", x1: left, x2: left + plotWidth, y1: y(0), y2: y(0) });

    // The two cylinders with their gap.
    const wall = 0.03 * rLimit;
    const wallHeight = Math.max(1.5, y(0) - y(wall));
    const firstEnd = Z0 - S / 2, secondStart = Z0 + S / 2;
    const secondEnd = passes ? Math.min(zMax, Z0 + 3 * Rc) : zMax;
    for (const side of [1, -1]) {
      const edge = side > 0 ? y(Rc + wall) : y(-Rc);
      if (firstEnd > 0) {
        element(upper, "rect", {
          class: "electrode", "data-part": "cylinder1", x: x(0), y: edge,
          width: x(firstEnd) - x(0), height: wallHeight,
          "data-z-from": 0, "data-z-to": firstEnd, "data-r": side * Rc,
        });
        placer.shapes.push(rect(x(0), edge, x(firstEnd) - x(0), wallHeight));
      }
      element(upper, "rect", {
        class: "electrode", "data-part": "cylinder2", x: x(secondStart), y: edge,
        width: Math.max(0, x(secondEnd) - x(secondStart)), height: wallHeight,
        "data-z-from": secondStart, "data-z-to": secondEnd, "data-r": side * Rc,
      });
      placer.shapes.push(rect(x(secondStart), edge, Math.max(0, x(secondEnd) - x(secondStart)), wallHeight));
    }

    // The beam: a band ±R for each pass.
    const band = (rows, cls) => {
      if (rows.length < 2) return;
      element(upper, "polygon", { class: `beam ${cls}`, points: bandPoints(rows, x, y) });
    };
    band(first, "pass1");
    band(second, "pass2");
    band(continuous, "continuous");
    const beamStrips = bandStrips(all, x, y, 4);
    if (first.length && second.length && lensZ !== null) {
      const from = Math.abs(first[first.length - 1].R) * MM, to = Math.abs(second[0].R) * MM;
      for (const side of [1, -1]) {
        element(upper, "line", { class: "restart", x1: x(lensZ), x2: x(lensZ), y1: y(side * from), y2: y(side * to) });
      }
      beamStrips.push(rect(x(lensZ) - 1, y(Math.max(from, to)), 2, y(-Math.max(from, to)) - y(Math.max(from, to))));
    }

    // The pinned design A: its beam as a dashed outline over the current one.
    let pinnedStrips = [];
    if (pinned) {
      const a = bands(pinned);
      for (const [rows, part] of [[a.first, "pass1"], [a.second, "pass2"], [a.continuous, "continuous"]]) {
        if (rows.length < 2) continue;
        element(upper, "polygon", { class: "beam-a", "data-part": part, points: bandPoints(rows, x, y) });
      }
      pinnedStrips = bandStrips(a.first.concat(a.second, a.continuous), x, y, 4);
    }

    // The cathode, drawn at least a few per cent of the panel high: at Z = 0, or behind the
    // anode plane at Z = -(Rk - Ra) in a model whose beam starts at the anode.
    const R0 = inputs.R0 * MM;
    const stretch = Math.max(1, (0.04 * rLimit) / Math.max(R0, 1e-9));
    const results = summary.results || {};
    const cathodeZ = passes || !results.Rk ? 0 : -(results.Rk - results.Ra) * MM;
    element(upper, "line", { class: "cathode", x1: x(cathodeZ), x2: x(cathodeZ), y1: y(R0 * stretch), y2: y(-R0 * stretch), "data-z": cathodeZ });
    placer.shapes.push(rect(x(cathodeZ) - 2, y(R0 * stretch), 4, y(-R0 * stretch) - y(R0 * stretch)));

    // The magnetic lens: its plane and the coil's cross-section at the mean radius Rm.
    const coilSide = 0.22 * Rm;
    if (lensZ !== null) {
      element(upper, "line", { class: "lens-plane", x1: x(lensZ), x2: x(lensZ), y1: y(Rm), y2: y(-Rm), "data-z": lensZ });
      for (const sign of [1, -1]) {
        const box = rect(x(lensZ - coilSide / 2), y(sign * Rm + coilSide / 2),
          x(lensZ + coilSide / 2) - x(lensZ - coilSide / 2), y(sign * Rm - coilSide / 2) - y(sign * Rm + coilSide / 2));
        element(upper, "rect", { class: "coil", ...box, "data-z": lensZ, "data-r": sign * Rm });
        placer.shapes.push(box);
      }
    }

    // The column's image, where the aberrations of the spot budget are taken.
    const imageZ = !passes && results.spotAtImage && results.spotPlaneZ !== null && results.spotPlaneZ !== undefined
      ? results.spotPlaneZ * MM : null;
    if (imageZ !== null) {
      element(upper, "line", { class: "image-plane", x1: x(imageZ), x2: x(imageZ), y1: y(0.3 * rLimit), y2: y(-0.3 * rLimit), "data-z": imageZ });
      placer.shapes.push(rect(x(imageZ) - 1, y(0.3 * rLimit), 2, y(-0.3 * rLimit) - y(0.3 * rLimit)));
    }

    // The screen at the waist, and the pinned design's screen.
    const waistSize = 6;
    if (screenZ !== null) {
      element(upper, "line", { class: "screen", x1: x(screenZ), x2: x(screenZ), y1: y(0.45 * rLimit), y2: y(-0.45 * rLimit), "data-z": screenZ });
      element(upper, "polygon", {
        class: "waist", "data-z": screenZ,
        points: `${x(screenZ)},${y(0) - waistSize} ${x(screenZ) + waistSize},${y(0)} ${x(screenZ)},${y(0) + waistSize} ${x(screenZ) - waistSize},${y(0)}`,
      });
      placer.shapes.push(rect(x(screenZ) - 2, y(0.45 * rLimit), 4, y(-0.45 * rLimit) - y(0.45 * rLimit)));
      placer.shapes.push(rect(x(screenZ) - waistSize, y(0) - waistSize, 2 * waistSize, 2 * waistSize));
    }
    if (pinned && other.screenZ !== null) {
      element(upper, "line", { class: "screen-a", x1: x(other.screenZ), x2: x(other.screenZ), y1: y(0.35 * rLimit), y2: y(-0.35 * rLimit), "data-z": other.screenZ });
    }

    // The design warnings where they apply, on the beam's edge at that Z in its pass.
    const marks = [];
    (summary.warnings || []).forEach((warning, k) => {
      const rows = !passes ? continuous : warning.pass === 1 ? first : second;
      let nearest = null;
      for (const row of rows) {
        if (nearest === null || Math.abs(row.Z - warning.Z) < Math.abs(nearest.Z - warning.Z)) nearest = row;
      }
      const r = Math.min(nearest ? Math.abs(nearest.R) * MM : 0, 0.9 * rLimit);
      const cx = x(warning.Z * MM), cy = y(r);
      const mark = element(upper, "polygon", {
        class: "warning-mark", "data-kind": warning.kind, "data-z": warning.Z * MM, "data-index": k + 1,
        points: `${cx},${cy - 9} ${cx + 7},${cy + 4} ${cx - 7},${cy + 4}`,
      });
      element(mark, "title", {}, warning.message);
      placer.shapes.push(rect(cx - 7, cy - 9, 14, 13));
      marks.push({ cx, cy, k });
    });

    // The waist magnified, when it is too fine to be seen on the column's scale: in the first
    // of its places that covers no beam (and, when it can, no electrode either).
    const waist = passes ? second : continuous;
    const spot = passes ? results.minRadius : results.spotEnvelope;
    if (screenZ !== null && waist.length > 2 && spot * MM < 0.01 * rLimit) {
      const sizes = [[0.3, 0.27], [0.24, 0.22], [0.2, 0.18]];
      const beams = beamStrips.concat(pinnedStrips);
      const candidates = [];
      for (const [w, h] of sizes) {
        // beside the screen, where the waist is; at the start of the column; between
        const besideScreen = (x(screenZ) - 10 - left) / plotWidth - w;
        const across = passes ? [0.02, besideScreen, 0.35, 0.5] : [besideScreen, 0.02, 0.35, 0.5];
        for (const fx of across) {
          for (const lower of [true, false]) {
            const box = rect(left + plotWidth * fx, 0, plotWidth * w, upperHeight * h);
            box.y = lower ? upperTop + upperHeight * 0.98 - box.height : upperTop + upperHeight * 0.02;
            candidates.push(box);
          }
        }
      }
      const clear = (box, shapes) => within(box, upperArea) && shapes.every((s) => !meets(box, s, 2));
      const chosen = candidates.find((box) => clear(box, beams.concat(placer.shapes))) ||
        candidates.find((box) => clear(box, beams));
      if (chosen) {
        const drawn = inset(svg, waist, screenZ, chosen);
        if (drawn) placer.taken.push(chosen);
      }
    }

    // The labels, the most wanted first.
    const above = (z, r, text, extra) => ({ x: x(z), y: y(r) - 5, anchor: "middle", text, ...extra });
    const below = (z, r, text, extra) => ({ x: x(z), y: y(-r) + 13, anchor: "middle", text, ...extra });
    const alongside = (places) => places.flatMap((p) => [p, { ...p, anchor: "end", x: p.x + 3 }, { ...p, anchor: "start", x: p.x - 3 }]);
    if (screenZ !== null) {
      const words = [`screen Z = ${tickText(screenZ)} mm`, `screen ${short(screenZ)} mm`, `${short(screenZ)} mm`];
      placer.label(alongside(words.flatMap((t) => [above(screenZ, 0.45 * rLimit, t), below(screenZ, 0.45 * rLimit, t)])),
        { class: "label screen-label" });
    }
    if (lensZ !== null) {
      const ni = summary.results && summary.results.NI !== undefined && summary.results.NI !== null ? summary.results.NI : null;
      const words = ni !== null ? [`coil: NI = ${tickText(ni)} A`, `NI = ${short(ni)} A`, "coil"] : ["coil"];
      const top = Rm + coilSide / 2;
      placer.label(alongside(words.flatMap((t) => [above(lensZ, top, t), { ...below(lensZ, top, t), y: y(-top) + 13 }])),
        { class: "label coil-label" });
    }
    const wallTop = Rc + wall;
    const firstMiddle = Math.max(0, firstEnd) / 2;
    // a voltage in the unit every output of crtbeam writes it in (kV from 10 kV): options.readable
    // is the page's rule of the units shown
    const volts = (value) => {
      const shown = options.readable ? options.readable("V", value) : { unit: "V", factor: 1 };
      return `${tickText(value * shown.factor)} ${shown.unit}`;
    };
    const ua = [`cylinder 1: Ua = ${volts(inputs.Ua)}`, `Ua = ${volts(inputs.Ua)}`, "Ua"];
    placer.label(ua.flatMap((t) => [
      above(firstMiddle, wallTop, t), { ...above(0, wallTop, t), anchor: "start", x: x(0) + 2 },
      { ...below(firstMiddle, Rc, t), y: y(-Rc - wall) + 13 }, { ...below(0, Rc, t), anchor: "start", x: x(0) + 2, y: y(-Rc - wall) + 13 },
    ]), { class: "label electrode-label", "data-part": "cylinder1" });
    const secondMiddle = (secondStart + secondEnd) / 2;
    const u2 = [`cylinder 2: U2 = ${volts(inputs.U2)}`, `U2 = ${volts(inputs.U2)}`, "U2"];
    placer.label(u2.flatMap((t) => [
      above(secondMiddle, wallTop, t), { ...above(secondStart, wallTop, t), anchor: "start", x: x(secondStart) + 2 },
      { ...below(secondMiddle, Rc, t), y: y(-Rc - wall) + 13 }, { ...below(secondStart, Rc, t), anchor: "start", x: x(secondStart) + 2, y: y(-Rc - wall) + 13 },
    ]), { class: "label electrode-label", "data-part": "cylinder2" });
    if (imageZ !== null) {
      const words = [`image Z = ${tickText(imageZ)} mm`, `image ${short(imageZ)} mm`, "image"];
      placer.label(alongside(words.flatMap((t) => [above(imageZ, 0.3 * rLimit, t), below(imageZ, 0.3 * rLimit, t)])),
        { class: "label image-label" });
    }
    if (pinned && other.screenZ !== null) {
      placer.label(alongside([above(other.screenZ, 0.35 * rLimit, "A"), below(other.screenZ, 0.35 * rLimit, "A")]),
        { class: "label pinned-label" });
    }
    // Marks that stand on one another share one label: "1, 2".
    const groups = [];
    for (const mark of marks) {
      const group = groups.find((g) => Math.hypot(g.cx - mark.cx, g.cy - mark.cy) < 8);
      if (group) group.indices.push(mark.k + 1);
      else groups.push({ cx: mark.cx, cy: mark.cy, indices: [mark.k + 1] });
    }
    for (const { cx, cy, indices } of groups) {
      const text = indices.join(", ");
      const places = [];
      for (const lift of [11, 22, 33]) places.push({ x: cx, y: cy - lift, text }, { x: cx + 10, y: cy - lift + 6, text, anchor: "start" }, { x: cx - 10, y: cy - lift + 6, text, anchor: "end" });
      places.push({ x: cx, y: cy + 18, text }, { x: cx + 10, y: cy + 16, text, anchor: "start" });
      placer.label(places, { class: "label warning-label", "data-index": indices.join(" ") });
    }

    // Axes of the upper panel. Their texts are placed last, the titles first, then the scales at
    // the sides, then the Z ticks: one that would touch another text is left out.
    const axisTexts = [];
    const axes = element(svg, "g", { class: "axes" });
    element(axes, "rect", { class: "frame", x: left, y: upperTop, width: plotWidth, height: upperHeight });
    for (const t of niceTicks(zMin, zMax, zTicks)) {
      element(axes, "line", { class: "tick", x1: x(t), x2: x(t), y1: upperTop + upperHeight, y2: upperTop + upperHeight + 4 });
      axisTexts.push({ parent: axes, x: x(t), y: upperTop + upperHeight + 15, anchor: "middle", text: tickText(t), cls: "tick-label", rank: 3 });
    }
    for (const t of niceTicks(-rLimit, rLimit, Math.max(2, Math.min(6, Math.floor(upperHeight / 40))))) {
      element(axes, "line", { class: "tick", x1: left - 4, x2: left, y1: y(t), y2: y(t) });
      axisTexts.push({ parent: axes, x: left - 6, y: y(t) + 4, anchor: "end", text: tickText(t), cls: "tick-label", rank: 2 });
    }
    element(axes, "text", { class: "axis-title", x: 12, y: upperTop + upperHeight / 2, transform: `rotate(-90 12 ${upperTop + upperHeight / 2})`, "text-anchor": "middle" }, "R (mm)");
    axisTexts.push({ parent: axes, x: left + plotWidth, y: upperTop + upperHeight + 30, anchor: "end", text: "Z (mm)", cls: "axis-title", rank: 0 });

    // U(Z) below, on the same Z axis.
    const lower = element(svg, "g", { class: "lower" });
    const potentialOf = (rows) => rows.filter((r) => r.U !== null && r.U !== undefined).map((r) => [r.Z * MM, r.U / 1e3]).sort((a, b) => a[0] - b[0]);
    const potential = potentialOf(all);
    const pinnedPotential = pinned ? potentialOf(pinned.trajectory || []) : [];
    let uMin = Math.min(0, inputs.Ua / 1e3, inputs.U2 / 1e3), uMax = Math.max(inputs.Ua / 1e3, inputs.U2 / 1e3);
    for (const [, u] of potential.concat(pinnedPotential)) { uMin = Math.min(uMin, u); uMax = Math.max(uMax, u); }
    if (!(uMax > uMin)) uMax = uMin + 1;
    const uTop = uMax + 0.12 * (uMax - uMin);
    const yu = (u) => lowerTop + lowerHeight - ((u - uMin) / (uTop - uMin)) * lowerHeight;
    svg.dataset.uMin = uMin;
    svg.dataset.uMax = uTop;
    if (passes) element(lower, "rect", { class: "field-window", x: x(windowStart), y: lowerTop, width: Math.max(0, x(windowEnd) - x(windowStart)), height: lowerHeight });
    if (lensZ !== null) element(lower, "line", { class: "lens-plane", x1: x(lensZ), x2: x(lensZ), y1: lowerTop, y2: lowerTop + lowerHeight });
    if (screenZ !== null) element(lower, "line", { class: "screen thin", x1: x(screenZ), x2: x(screenZ), y1: lowerTop, y2: lowerTop + lowerHeight });
    const curve = (points, cls, scale) => {
      if (points.length > 1) element(lower, "polyline", { class: cls, points: points.map(([z, v]) => `${x(z).toFixed(2)},${scale(v).toFixed(2)}`).join(" ") });
    };
    curve(pinnedPotential, "potential-a", yu);
    curve(potential, "potential", yu);
    element(lower, "rect", { class: "frame", x: left, y: lowerTop, width: plotWidth, height: lowerHeight });
    for (const t of niceTicks(zMin, zMax, zTicks)) {
      axisTexts.push({ parent: lower, x: x(t), y: lowerTop + lowerHeight + 14, anchor: "middle", text: tickText(t), cls: "tick-label", rank: 3 });
    }
    const valueTicks = Math.max(2, Math.min(3, Math.floor(lowerHeight / 28)));
    for (const t of niceTicks(uMin, uTop, valueTicks)) {
      axisTexts.push({ parent: lower, x: left - 6, y: yu(t) + 4, anchor: "end", text: tickText(t), cls: "tick-label", rank: 2 });
    }
    element(lower, "text", { class: "axis-title", x: 12, y: lowerTop + lowerHeight / 2, transform: `rotate(-90 12 ${lowerTop + lowerHeight / 2})`, "text-anchor": "middle" }, "U (kV)");
    const lowerPlacer = new Placer(labels, rect(left, lowerTop, plotWidth, lowerHeight));

    // The coil's induction along the beam, on its own scale at the right.
    const inductionOf = (rows) => rows.filter((r) => r.B !== undefined && r.B !== null).map((r) => [r.Z * MM, r.B * 1e3]).sort((a, b) => a[0] - b[0]);
    const induction = inductionOf(all);
    if (induction.length > 1) {
      const pinnedInduction = pinned ? inductionOf(pinned.trajectory || []) : [];
      let bMin = 0, bMax = 0;
      for (const [, b] of induction.concat(pinnedInduction)) { bMin = Math.min(bMin, b); bMax = Math.max(bMax, b); }
      if (!(bMax > bMin)) bMax = bMin + 1;
      const bTop = bMax + 0.12 * (bMax - bMin);
      const yb = (b) => lowerTop + lowerHeight - ((b - bMin) / (bTop - bMin)) * lowerHeight;
      svg.dataset.bMin = bMin;
      svg.dataset.bMax = bTop;
      curve(pinnedInduction, "induction-a", yb);
      curve(induction, "induction", yb);
      for (const t of niceTicks(bMin, bTop, valueTicks)) {
        axisTexts.push({ parent: lower, x: left + plotWidth + 4, y: yb(t) + 4, anchor: "start", text: tickText(t), cls: "tick-label induction-label", rank: 1 });
      }
      lowerPlacer.label([{ x: left + plotWidth - 6, y: lowerTop + 14, anchor: "end", text: "B (mT)" }], { class: "axis-title induction-label" });
    }
    const legend = passes ? ["axial potential U(Z)", "U(Z)"] : ["axial potential U(Z) and the coil's induction B(Z)", "U(Z) and B(Z)", "U(Z), B(Z)"];
    lowerPlacer.label(legend.map((text) => ({ x: left + 6, y: lowerTop + 14, anchor: "start", text })), { class: "label" });

    const axisTaken = [];
    for (const text of axisTexts.sort((a, b) => a.rank - b.rank)) {
      const axisPlacer = new Placer(text.parent, rect(0, 0, width, height), 0.5);
      axisPlacer.taken = axisTaken;
      axisPlacer.label([text], { class: text.cls });
    }

    // The point under the pointer.
    const hover = element(svg, "g", { class: "hover", visibility: "hidden" });
    const hoverLine = element(hover, "line", { class: "hover-line", y1: upperTop, y2: lowerTop + lowerHeight });
    const hoverDot = element(hover, "circle", { class: "hover-dot", r: 3.5 });
    return {
      rows: all.slice().sort((a, b) => a.Z - b.Z),
      zAt: (px) => zMin + ((px - left) / plotWidth) * (zMax - zMin),
      show(row) {
        if (!row) { hover.setAttribute("visibility", "hidden"); return; }
        const px = x(row.Z * MM);
        hoverLine.setAttribute("x1", px);
        hoverLine.setAttribute("x2", px);
        hoverDot.setAttribute("cx", px);
        hoverDot.setAttribute("cy", y(Math.abs(row.R) * MM));
        hover.setAttribute("visibility", "visible");
      },
    };
  }

  function inset(svg, rows, screenZ, box) {
    const lastZ = rows[rows.length - 1].Z * MM;
    let reach = lastZ - screenZ;
    if (!(reach > 0)) reach = 0.02 * (lastZ - rows[0].Z * MM);
    const zFrom = Math.max(rows[0].Z * MM, screenZ - 2.5 * reach);
    const near = rows.filter((r) => r.Z * MM >= zFrom);
    const rMax = Math.max(...near.map((r) => Math.abs(r.R) * 1e6));
    if (near.length < 2 || !(rMax > 0) || !(lastZ > zFrom)) return false;
    const g = element(svg, "g", { class: "inset" });
    const header = 16;  // the label's line above the magnified band
    const x = (z) => box.x + ((z - zFrom) / (lastZ - zFrom)) * box.width;
    const bandTop = box.y + header, bandHeight = Math.max(8, box.height - header - 2);
    const y = (r) => bandTop + bandHeight / 2 - (r / (1.15 * rMax)) * (bandHeight / 2);
    element(g, "rect", { class: "inset-frame", ...box });
    const top = near.map((r) => `${x(r.Z * MM)},${y(Math.abs(r.R) * 1e6)}`);
    const bottom = near.slice().reverse().map((r) => `${x(r.Z * MM)},${y(-Math.abs(r.R) * 1e6)}`);
    element(g, "polygon", { class: "beam pass2 magnified", points: top.concat(bottom).join(" ") });
    element(g, "line", { class: "screen thin", x1: x(screenZ), x2: x(screenZ), y1: bandTop, y2: box.y + box.height });
    const size = tickText(Number(rMax.toPrecision(3)));
    const placer = new Placer(g, rect(box.x + 2, box.y + 1, box.width - 4, header));
    placer.label([`waist magnified: R up to ${size} µm`, `waist: R up to ${size} µm`, `waist: R ≤ ${size} µm`, `R ≤ ${size} µm`, "waist"]
      .map((text) => ({ x: box.x + 4, y: box.y + 12, anchor: "start", text })), { class: "label inset-label" });
    return true;
  }

  return { draw, niceTicks };
})();
