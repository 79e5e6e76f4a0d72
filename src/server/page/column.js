// The column drawn in the page as SVG, from the run summary the API gives: the field window,
// the two cylinders, the cathode, the beam band ±R of both passes, the restart at Rx, the coil
// and its plane, the screen and the waist (magnified in an inset), the design warnings where
// they apply, and U(Z) in a panel below on the same Z axis. A model without passes (the
// physical one) has one continuous beam from the anode plane to the screen, cylinders over the
// whole column, the image where its aberrations are taken, and the coil's B(Z) beside U(Z).
// Millimetres throughout, as the column picture of `crtbeam run --column` has them.
"use strict";

const CrtbeamColumn = (() => {
  const NS = "http://www.w3.org/2000/svg";
  const MM = 1e3;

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
    const raw = span / count;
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

  function draw(svg, summary) {
    while (svg.firstChild) svg.removeChild(svg.firstChild);
    const width = Math.max(320, svg.clientWidth || 800);
    const height = Math.max(240, svg.clientHeight || 500);
    svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
    const inputs = summary.inputs;
    const { first, second, continuous } = bands(summary);
    const all = first.concat(second, continuous);
    const passes = continuous.length === 0;
    const Z0 = inputs.Z0 * MM, Rc = inputs.Rc * MM, S = inputs.S * MM, Rm = inputs.Rm * MM;
    const lensZ = summary.lens ? summary.lens.Z * MM : null;
    const screenZ = summary.results ? summary.results.screenZ * MM : null;
    let zLast = 0, rBeam = 0;
    for (const row of all) {
      zLast = Math.max(zLast, row.Z * MM);
      rBeam = Math.max(rBeam, Math.abs(row.R) * MM);
    }
    const zFar = Math.max(zLast, screenZ || 0, lensZ !== null ? lensZ + 0.15 * Rm : 0, Z0 + 2 * Rc);
    const zMin = -0.03 * zFar, zMax = 1.04 * zFar;
    const rLimit = 1.18 * Math.max(rBeam, 1.1 * Rc, Rm * 1.11 + 0.05 * zFar);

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

    const clipId = "column-clip";
    const defs = element(svg, "defs");
    const clip = element(defs, "clipPath", { id: clipId });
    element(clip, "rect", { x: left, y: upperTop, width: plotWidth, height: upperHeight });
    const upper = element(svg, "g", { class: "upper", "clip-path": `url(#${clipId})` });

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
    const firstEnd = Z0 - S / 2, secondStart = Z0 + S / 2;
    const secondEnd = passes ? Math.min(zMax, Z0 + 3 * Rc) : zMax;
    for (const side of [1, -1]) {
      const edge = side > 0 ? y(Rc + wall) : y(-Rc);
      if (firstEnd > 0) {
        element(upper, "rect", {
          class: "electrode", "data-part": "cylinder1", x: x(0), y: edge,
          width: x(firstEnd) - x(0), height: Math.max(1.5, y(0) - y(wall)),
          "data-z-from": 0, "data-z-to": firstEnd, "data-r": side * Rc,
        });
      }
      element(upper, "rect", {
        class: "electrode", "data-part": "cylinder2", x: x(secondStart), y: edge,
        width: Math.max(0, x(secondEnd) - x(secondStart)), height: Math.max(1.5, y(0) - y(wall)),
        "data-z-from": secondStart, "data-z-to": secondEnd, "data-r": side * Rc,
      });
    }
    element(upper, "text", { class: "label electrode-label", x: passes ? x(Math.max(0, firstEnd) / 2) : x(0) + 2, y: y(Rc + wall) - 5, "text-anchor": passes ? "middle" : "start" },
      `cylinder 1: Ua = ${tickText(inputs.Ua)} V`);
    element(upper, "text", { class: "label electrode-label", x: x((secondStart + secondEnd) / 2), y: y(Rc + wall) - 5, "text-anchor": "middle" },
      `cylinder 2: U2 = ${tickText(inputs.U2)} V`);

    // The beam: a band ±R for each pass.
    const band = (rows, cls) => {
      if (rows.length < 2) return;
      const top = rows.map((r) => `${x(r.Z * MM).toFixed(2)},${y(Math.abs(r.R) * MM).toFixed(2)}`);
      const bottom = rows.slice().reverse().map((r) => `${x(r.Z * MM).toFixed(2)},${y(-Math.abs(r.R) * MM).toFixed(2)}`);
      element(upper, "polygon", { class: `beam ${cls}`, points: top.concat(bottom).join(" ") });
    };
    band(first, "pass1");
    band(second, "pass2");
    band(continuous, "continuous");
    if (first.length && second.length && lensZ !== null) {
      const from = Math.abs(first[first.length - 1].R) * MM, to = Math.abs(second[0].R) * MM;
      for (const side of [1, -1]) {
        element(upper, "line", { class: "restart", x1: x(lensZ), x2: x(lensZ), y1: y(side * from), y2: y(side * to) });
      }
    }

    // The cathode, drawn at least a few per cent of the panel high: at Z = 0, or behind the
    // anode plane at Z = -(Rk - Ra) in a model whose beam starts at the anode.
    const R0 = inputs.R0 * MM;
    const stretch = Math.max(1, (0.04 * rLimit) / Math.max(R0, 1e-9));
    const results = summary.results || {};
    const cathodeZ = passes || !results.Rk ? 0 : -(results.Rk - results.Ra) * MM;
    element(upper, "line", { class: "cathode", x1: x(cathodeZ), x2: x(cathodeZ), y1: y(R0 * stretch), y2: y(-R0 * stretch), "data-z": cathodeZ });

    // The magnetic lens: its plane and the coil's cross-section at the mean radius Rm.
    if (lensZ !== null) {
      const side = 0.22 * Rm;
      element(upper, "line", { class: "lens-plane", x1: x(lensZ), x2: x(lensZ), y1: y(Rm), y2: y(-Rm), "data-z": lensZ });
      for (const sign of [1, -1]) {
        element(upper, "rect", {
          class: "coil", x: x(lensZ - side / 2), y: y(sign * Rm + side / 2),
          width: x(lensZ + side / 2) - x(lensZ - side / 2), height: y(sign * Rm - side / 2) - y(sign * Rm + side / 2),
          "data-z": lensZ, "data-r": sign * Rm,
        });
      }
      const ni = summary.results ? `: NI = ${tickText(summary.results.NI)} A` : "";
      element(upper, "text", { class: "label coil-label", x: x(lensZ), y: y(Rm + side / 2) - 6, "text-anchor": "middle" }, `coil${ni}`);
    }

    // The column's image, where the aberrations of the spot budget are taken.
    if (!passes && results.spotAtImage && results.spotPlaneZ !== null) {
      const z = results.spotPlaneZ * MM;
      element(upper, "line", { class: "image-plane", x1: x(z), x2: x(z), y1: y(0.3 * rLimit), y2: y(-0.3 * rLimit), "data-z": z });
      element(upper, "text", { class: "label", x: x(z), y: y(0.3 * rLimit) - 4, "text-anchor": "middle" }, `image Z = ${tickText(z)} mm`);
    }

    // The screen at the waist.
    if (screenZ !== null) {
      element(upper, "line", { class: "screen", x1: x(screenZ), x2: x(screenZ), y1: y(0.45 * rLimit), y2: y(-0.45 * rLimit), "data-z": screenZ });
      const s = 6;
      element(upper, "polygon", {
        class: "waist", "data-z": screenZ,
        points: `${x(screenZ)},${y(0) - s} ${x(screenZ) + s},${y(0)} ${x(screenZ)},${y(0) + s} ${x(screenZ) - s},${y(0)}`,
      });
      const nearRight = screenZ > zMax - 0.15 * (zMax - zMin);
      element(upper, "text", { class: "label", x: x(screenZ), y: y(0.45 * rLimit) - 5, "text-anchor": nearRight ? "end" : "middle" },
        `screen Z = ${tickText(screenZ)} mm`);
    }

    // The design warnings where they apply, on the beam's edge at that Z in its pass.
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
      element(upper, "text", { class: "label warning-label", x: cx, y: cy - 11, "text-anchor": "middle" }, String(k + 1));
    });

    // Axes of the upper panel.
    const axes = element(svg, "g", { class: "axes" });
    element(axes, "rect", { class: "frame", x: left, y: upperTop, width: plotWidth, height: upperHeight });
    for (const t of niceTicks(zMin, zMax, 10)) {
      element(axes, "line", { class: "tick", x1: x(t), x2: x(t), y1: upperTop + upperHeight, y2: upperTop + upperHeight + 4 });
      element(axes, "text", { class: "tick-label", x: x(t), y: upperTop + upperHeight + 15, "text-anchor": "middle" }, tickText(t));
    }
    for (const t of niceTicks(-rLimit, rLimit, 6)) {
      element(axes, "line", { class: "tick", x1: left - 4, x2: left, y1: y(t), y2: y(t) });
      element(axes, "text", { class: "tick-label", x: left - 6, y: y(t) + 4, "text-anchor": "end" }, tickText(t));
    }
    element(axes, "text", { class: "axis-title", x: 12, y: upperTop + upperHeight / 2, transform: `rotate(-90 12 ${upperTop + upperHeight / 2})`, "text-anchor": "middle" }, "R (mm)");
    element(axes, "text", { class: "axis-title", x: left + plotWidth, y: upperTop + upperHeight + 28, "text-anchor": "end" }, "Z (mm)");

    // The waist magnified, when it is too fine to be seen on the column's scale.
    const waist = passes ? second : continuous;
    const spot = passes ? results.minRadius : results.spotEnvelope;
    if (screenZ !== null && waist.length > 2 && spot * MM < 0.01 * rLimit) {
      // in the lower left, where the column has only the first cylinder's wall
      // in the lower left, where the column has only the first cylinder's wall; behind the coil
      // for a beam that starts at the anode plane
      const from = passes ? 0.02 : 0.66;
      inset(svg, waist, screenZ, { x: left + plotWidth * from, y: upperTop + upperHeight * 0.7, width: plotWidth * 0.3, height: upperHeight * 0.27 });
    }

    // U(Z) below, on the same Z axis.
    const lower = element(svg, "g", { class: "lower" });
    const potential = all.filter((r) => r.U !== null).map((r) => [r.Z * MM, r.U / 1e3]);
    let uMin = Math.min(0, inputs.Ua / 1e3, inputs.U2 / 1e3), uMax = Math.max(inputs.Ua / 1e3, inputs.U2 / 1e3);
    for (const [, u] of potential) { uMin = Math.min(uMin, u); uMax = Math.max(uMax, u); }
    if (!(uMax > uMin)) uMax = uMin + 1;
    const uTop = uMax + 0.12 * (uMax - uMin);
    const yu = (u) => lowerTop + lowerHeight - ((u - uMin) / (uTop - uMin)) * lowerHeight;
    svg.dataset.uMin = uMin;
    svg.dataset.uMax = uTop;
    if (passes) element(lower, "rect", { class: "field-window", x: x(windowStart), y: lowerTop, width: Math.max(0, x(windowEnd) - x(windowStart)), height: lowerHeight });
    if (lensZ !== null) element(lower, "line", { class: "lens-plane", x1: x(lensZ), x2: x(lensZ), y1: lowerTop, y2: lowerTop + lowerHeight });
    if (screenZ !== null) element(lower, "line", { class: "screen thin", x1: x(screenZ), x2: x(screenZ), y1: lowerTop, y2: lowerTop + lowerHeight });
    const ordered = potential.slice().sort((a, b) => a[0] - b[0]);
    if (ordered.length > 1) {
      element(lower, "polyline", { class: "potential", points: ordered.map(([z, u]) => `${x(z).toFixed(2)},${yu(u).toFixed(2)}`).join(" ") });
    }
    element(lower, "rect", { class: "frame", x: left, y: lowerTop, width: plotWidth, height: lowerHeight });
    for (const t of niceTicks(zMin, zMax, 10)) {
      element(lower, "text", { class: "tick-label", x: x(t), y: lowerTop + lowerHeight + 14, "text-anchor": "middle" }, tickText(t));
    }
    for (const t of niceTicks(uMin, uTop, 3)) {
      element(lower, "text", { class: "tick-label", x: left - 6, y: yu(t) + 4, "text-anchor": "end" }, tickText(t));
    }
    element(lower, "text", { class: "axis-title", x: 12, y: lowerTop + lowerHeight / 2, transform: `rotate(-90 12 ${lowerTop + lowerHeight / 2})`, "text-anchor": "middle" }, "U (kV)");
    element(lower, "text", { class: "label", x: left + 6, y: lowerTop + 14 }, passes ? "axial potential U(Z)" : "axial potential U(Z) and the coil's induction B(Z)");

    // The coil's induction along the beam, on its own scale at the right.
    const induction = all.filter((r) => r.B !== undefined && r.B !== null).map((r) => [r.Z * MM, r.B * 1e3]).sort((a, b) => a[0] - b[0]);
    if (induction.length > 1) {
      let bMin = 0, bMax = 0;
      for (const [, b] of induction) { bMin = Math.min(bMin, b); bMax = Math.max(bMax, b); }
      if (!(bMax > bMin)) bMax = bMin + 1;
      const bTop = bMax + 0.12 * (bMax - bMin);
      const yb = (b) => lowerTop + lowerHeight - ((b - bMin) / (bTop - bMin)) * lowerHeight;
      svg.dataset.bMin = bMin;
      svg.dataset.bMax = bTop;
      element(lower, "polyline", { class: "induction", points: induction.map(([z, b]) => `${x(z).toFixed(2)},${yb(b).toFixed(2)}`).join(" ") });
      for (const t of niceTicks(bMin, bTop, 3)) {
        element(lower, "text", { class: "tick-label induction-label", x: left + plotWidth + 4, y: yb(t) + 4, "text-anchor": "start" }, tickText(t));
      }
      element(lower, "text", { class: "axis-title induction-label", x: left + plotWidth - 6, y: lowerTop + 14, "text-anchor": "end" }, "B (mT)");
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

  function inset(svg, second, screenZ, box) {
    const lastZ = second[second.length - 1].Z * MM;
    let reach = lastZ - screenZ;
    if (!(reach > 0)) reach = 0.02 * (lastZ - second[0].Z * MM);
    const zFrom = Math.max(second[0].Z * MM, screenZ - 2.5 * reach);
    const near = second.filter((r) => r.Z * MM >= zFrom);
    const rMax = Math.max(...near.map((r) => Math.abs(r.R) * 1e6));
    if (near.length < 2 || !(rMax > 0) || !(lastZ > zFrom)) return;
    const g = element(svg, "g", { class: "inset" });
    const x = (z) => box.x + ((z - zFrom) / (lastZ - zFrom)) * box.width;
    const y = (r) => box.y + box.height / 2 - (r / (1.15 * rMax)) * (box.height / 2);
    element(g, "rect", { class: "inset-frame", x: box.x, y: box.y, width: box.width, height: box.height });
    const top = near.map((r) => `${x(r.Z * MM)},${y(Math.abs(r.R) * 1e6)}`);
    const bottom = near.slice().reverse().map((r) => `${x(r.Z * MM)},${y(-Math.abs(r.R) * 1e6)}`);
    element(g, "polygon", { class: "beam pass2", points: top.concat(bottom).join(" ") });
    element(g, "line", { class: "screen thin", x1: x(screenZ), x2: x(screenZ), y1: box.y, y2: box.y + box.height });
    element(g, "text", { class: "label", x: box.x + 4, y: box.y + 13 }, `waist magnified: R up to ${tickText(Number(rMax.toPrecision(3)))} µm`);
  }

  return { draw };
})();
