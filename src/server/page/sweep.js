// The sweep panel's drawings: the figures over one swept quantity as curves (uPlot, one figure
// on each side's scale), and one figure over two quantities as a map on a canvas, each cell
// drawn over the span between its neighbours' midpoints, so that an axis whose values are not
// evenly spaced (a logarithmic one, the stored rows of a pass) is drawn where its values lie.
// Points without the figure are gaps: breaks in a curve, hatched cells in the map. In both the
// current design is marked, and a click (or the arrow keys and Enter) takes a point.
"use strict";

const CrtbeamSweep = (() => {
  const COLOURS = ["#1f5fa8", "#c06000"];
  // viridis, in eight steps
  const SCALE = ["#440154", "#46327e", "#365c8d", "#277f8e", "#1fa187", "#4ac16d", "#a0da39", "#fde725"];

  function mix(t) {
    const position = Math.min(1, Math.max(0, t)) * (SCALE.length - 1);
    const k = Math.min(SCALE.length - 2, Math.floor(position));
    const f = position - k;
    const a = parseInt(SCALE[k].slice(1), 16), b = parseInt(SCALE[k + 1].slice(1), 16);
    const channel = (shift) => Math.round(((a >> shift) & 255) * (1 - f) + ((b >> shift) & 255) * f);
    return `rgb(${channel(16)}, ${channel(8)}, ${channel(0)})`;
  }

  const labelOf = (series) => (series.unit ? `${series.name} (${series.unit})` : series.name);

  // ---- Curves ------------------------------------------------------------------------------

  // options: x, xLabel, series [{name, unit, values}] (one or two), current() the swept value of
  // the design in the controls, format(value, digits), onTake(index).
  function curves(box, options) {
    const width = Math.max(280, box.clientWidth);
    const marker = {
      hooks: {
        draw: [(u) => {
          const current = options.current();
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
    const scales = { x: { time: false } };
    const axes = [{ label: options.xLabel }];
    const series = [{ label: options.xLabel, value: (u, v) => (v === null || v === undefined ? "–" : options.format(v, 5)) }];
    options.series.forEach((s, k) => {
      scales[`y${k}`] = {};
      axes.push({ scale: `y${k}`, label: labelOf(s), side: k === 0 ? 3 : 1, grid: { show: k === 0 }, stroke: COLOURS[k] });
      series.push({
        label: labelOf(s), scale: `y${k}`, stroke: COLOURS[k], width: 2, points: { show: true, size: 4 },
        value: (u, v) => (v === null || v === undefined ? "–" : options.format(v, 4)),
      });
    });
    const plot = new uPlot({ width, height: 260, plugins: [marker], scales, axes, series },
      [options.x, ...options.series.map((s) => s.values)], box);
    plot.over.addEventListener("click", () => {
      const index = plot.cursor.idx;
      if (index !== null && index !== undefined) options.onTake(index);
    });
    return plot;
  }

  // ---- The map -----------------------------------------------------------------------------

  // Whether values run in a constant ratio (a logarithmic axis).
  function geometric(values) {
    if (values.length < 3 || values.some((v) => !(v > 0))) return false;
    const ratio = values[1] / values[0];
    if (Math.abs(ratio - 1) < 1e-9) return false;
    const even = Math.abs((values[2] - values[1]) - (values[1] - values[0])) <= 1e-9 * Math.abs(values[2]);
    return !even && values.every((v, k) => k === 0 || Math.abs(v / values[k - 1] / ratio - 1) < 1e-6);
  }

  // An axis: where each value's cell begins and ends, in the axis's own measure.
  function axisOf(values) {
    const log = geometric(values);
    const t = log ? values.map(Math.log10) : values.slice();
    const n = t.length;
    const edges = [];
    for (let k = 0; k <= n; ++k) {
      if (n === 1) { edges.push(t[0] + (k === 0 ? -0.5 : 0.5) * (Math.abs(t[0]) || 1) * 0.1); continue; }
      if (k === 0) edges.push(t[0] - (t[1] - t[0]) / 2);
      else if (k === n) edges.push(t[n - 1] + (t[n - 1] - t[n - 2]) / 2);
      else edges.push((t[k - 1] + t[k]) / 2);
    }
    const low = Math.min(edges[0], edges[n]), high = Math.max(edges[0], edges[n]);
    return { values, log, t, edges, low, high, measure: (v) => (log ? Math.log10(v) : v) };
  }

  function ticksOf(axis, count) {
    if (!axis.log) return CrtbeamColumn.niceTicks(axis.low, axis.high, count).map((t) => ({ at: t, value: t }));
    const ticks = [];
    for (let e = Math.ceil(axis.low); e <= Math.floor(axis.high); ++e) ticks.push({ at: e, value: Math.pow(10, e) });
    return ticks.length >= 2 ? ticks : CrtbeamColumn.niceTicks(axis.low, axis.high, count).map((t) => ({ at: t, value: Math.pow(10, t) }));
  }

  // options: xs, ys (the two axes' values, as the records hold them), xFactor, yFactor (what
  // turns them into the unit each axis is drawn in, 1 by default), xLabel, yLabel, records,
  // names (the two varied names), series {name, unit, values} (one per record, null for a gap),
  // current() [x, y] of the design in the controls (in the records' units), format,
  // onTake(record index), onChoose(text).
  function map(box, options) {
    const canvas = document.createElement("canvas");
    canvas.className = "sweep-map";
    box.appendChild(canvas);
    const cssWidth = Math.max(280, box.clientWidth), cssHeight = 300;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(cssWidth * ratio);
    canvas.height = Math.round(cssHeight * ratio);
    canvas.style.width = `${cssWidth}px`;
    canvas.style.height = `${cssHeight}px`;
    const ctx = canvas.getContext("2d");
    const font = `11px ${getComputedStyle(box).fontFamily || "sans-serif"}`;
    const plot = { left: 70, top: 10, right: cssWidth - 96, bottom: cssHeight - 42 };
    const xFactor = options.xFactor || 1, yFactor = options.yFactor || 1;
    const xAxis = axisOf(options.xs.map((v) => v * xFactor)), yAxis = axisOf(options.ys.map((v) => v * yFactor));
    const px = (axis, t) => plot.left + ((t - axis.low) / (axis.high - axis.low)) * (plot.right - plot.left);
    const py = (axis, t) => plot.bottom - ((t - axis.low) / (axis.high - axis.low)) * (plot.bottom - plot.top);

    // Each record in its cell.
    const xIndex = new Map(options.xs.map((v, k) => [v, k])), yIndex = new Map(options.ys.map((v, k) => [v, k]));
    const cells = options.records.map((record, k) => {
      const i = xIndex.get(record[options.names[0]]), j = yIndex.get(record[options.names[1]]);
      const x0 = px(xAxis, xAxis.edges[i]), x1 = px(xAxis, xAxis.edges[i + 1]);
      const y0 = py(yAxis, yAxis.edges[j]), y1 = py(yAxis, yAxis.edges[j + 1]);
      return { k, i, j, value: options.series.values[k], x: Math.min(x0, x1), y: Math.min(y0, y1), width: Math.abs(x1 - x0), height: Math.abs(y1 - y0) };
    });
    const byIndex = new Map(cells.map((c) => [`${c.i},${c.j}`, c]));
    const finite = cells.map((c) => c.value).filter((v) => v !== null && Number.isFinite(v));
    let low = Math.min(...finite), high = Math.max(...finite);
    const logColour = finite.length > 0 && low > 0 && high / low > 50;
    if (!(high > low)) { high = low + (Math.abs(low) || 1); }
    const colourT = (v) => (logColour ? Math.log10(v / low) / Math.log10(high / low) : (v - low) / (high - low));
    let chosen = null;  // the cell the arrow keys or the pointer chose

    function text(string, x, y, align, baseline) {
      ctx.textAlign = align;
      ctx.textBaseline = baseline;
      ctx.fillText(string, x, y);
    }

    function redraw() {
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, cssWidth, cssHeight);
      ctx.font = font;
      const hatch = document.createElement("canvas");
      hatch.width = hatch.height = 6;
      const h = hatch.getContext("2d");
      h.fillStyle = "#eceef2";
      h.fillRect(0, 0, 6, 6);
      h.strokeStyle = "#b8bdc8";
      h.beginPath(); h.moveTo(0, 6); h.lineTo(6, 0); h.stroke();
      const gap = ctx.createPattern(hatch, "repeat");
      for (const c of cells) {
        ctx.fillStyle = c.value === null || !Number.isFinite(c.value) ? gap : mix(colourT(c.value));
        // a hair wider, so that neighbouring cells leave no seam
        ctx.fillRect(c.x - 0.25, c.y - 0.25, c.width + 0.5, c.height + 0.5);
      }
      ctx.strokeStyle = "#889";
      ctx.lineWidth = 1;
      ctx.strokeRect(plot.left, plot.top, plot.right - plot.left, plot.bottom - plot.top);
      ctx.fillStyle = "#5d6475";
      for (const tick of ticksOf(xAxis, Math.max(3, Math.floor((plot.right - plot.left) / 70)))) {
        const x = px(xAxis, tick.at);
        ctx.beginPath(); ctx.moveTo(x, plot.bottom); ctx.lineTo(x, plot.bottom + 4); ctx.stroke();
        text(options.format(tick.value, 4), x, plot.bottom + 6, "center", "top");
      }
      for (const tick of ticksOf(yAxis, Math.max(3, Math.floor((plot.bottom - plot.top) / 45)))) {
        const y = py(yAxis, tick.at);
        ctx.beginPath(); ctx.moveTo(plot.left - 4, y); ctx.lineTo(plot.left, y); ctx.stroke();
        text(options.format(tick.value, 4), plot.left - 6, y, "right", "middle");
      }
      text(options.xLabel, (plot.left + plot.right) / 2, cssHeight - 4, "center", "bottom");
      ctx.save();
      ctx.translate(12, (plot.top + plot.bottom) / 2);
      ctx.rotate(-Math.PI / 2);
      text(options.yLabel, 0, 0, "center", "middle");
      ctx.restore();

      // The colour scale at the right, with the figure's name and unit.
      const bar = { x: plot.right + 14, width: 12, top: plot.top, bottom: plot.bottom };
      for (let y = bar.top; y < bar.bottom; ++y) {
        ctx.fillStyle = mix((bar.bottom - y) / (bar.bottom - bar.top));
        ctx.fillRect(bar.x, y, bar.width, 1.5);
      }
      ctx.strokeRect(bar.x, bar.top, bar.width, bar.bottom - bar.top);
      ctx.fillStyle = "#5d6475";
      if (finite.length) {
        const ticks = logColour
          ? ticksOf({ log: true, low: Math.log10(low), high: Math.log10(high) }, 4)
          : CrtbeamColumn.niceTicks(low, high, 4).map((t) => ({ at: t, value: t }));
        for (const tick of ticks) {
          const t = logColour ? (tick.at - Math.log10(low)) / Math.log10(high / low) : (tick.value - low) / (high - low);
          if (t < -1e-9 || t > 1 + 1e-9) continue;
          const y = bar.bottom - t * (bar.bottom - bar.top);
          text(options.format(tick.value, 3), bar.x + bar.width + 4, y, "left", "middle");
        }
      }
      ctx.save();
      ctx.translate(cssWidth - 6, (plot.top + plot.bottom) / 2);
      ctx.rotate(Math.PI / 2);
      text(labelOf(options.series), 0, 0, "center", "middle");
      ctx.restore();

      // The design in the controls, and the cell chosen.
      const [cx, cy] = options.current().map((v, k) => v * (k === 0 ? xFactor : yFactor));
      if (Number.isFinite(cx) && Number.isFinite(cy)) {
        const x = px(xAxis, xAxis.measure(cx)), y = py(yAxis, yAxis.measure(cy));
        if (x >= plot.left && x <= plot.right && y >= plot.top && y <= plot.bottom) {
          ctx.strokeStyle = "#b03060";
          ctx.lineWidth = 2;
          ctx.beginPath(); ctx.arc(x, y, 6, 0, 2 * Math.PI); ctx.stroke();
          ctx.beginPath(); ctx.moveTo(x - 10, y); ctx.lineTo(x + 10, y); ctx.moveTo(x, y - 10); ctx.lineTo(x, y + 10); ctx.stroke();
        }
      }
      if (chosen) {
        ctx.strokeStyle = "#ffffff";
        ctx.lineWidth = 2;
        ctx.strokeRect(chosen.x + 1, chosen.y + 1, Math.max(1, chosen.width - 2), Math.max(1, chosen.height - 2));
        ctx.strokeStyle = "#1d2330";
        ctx.lineWidth = 1;
        ctx.strokeRect(chosen.x, chosen.y, chosen.width, chosen.height);
      }
    }

    function describe(cell) {
      const record = options.records[cell.k];
      const value = cell.value === null ? "none" : `${options.format(cell.value, 4)}${options.series.unit ? ` ${options.series.unit}` : ""}`;
      const shown = (k, factor) => `${options.format(record[options.names[k]] * factor, 5)}${options.units && options.units[k] ? ` ${options.units[k]}` : ""}`;
      return `${options.names[0]} = ${shown(0, xFactor)}, ${options.names[1]} = ` +
        `${shown(1, yFactor)}: ${options.series.name} ${value}`;
    }

    function choose(cell, how) {
      chosen = cell;
      redraw();
      if (cell) options.onChoose(`${describe(cell)}; ${how} takes this design`);
    }

    const cellAt = (event) => {
      const box2 = canvas.getBoundingClientRect();
      const x = event.clientX - box2.left, y = event.clientY - box2.top;
      return cells.find((c) => x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height) || null;
    };
    const move = (event) => { const cell = cellAt(event); if (cell !== chosen) choose(cell, "a click"); };
    const click = (event) => { const cell = cellAt(event); if (cell) options.onTake(cell.k); };
    canvas.addEventListener("mousemove", move);
    canvas.addEventListener("click", click);
    redraw();

    return {
      canvas,
      redraw,
      destroy() { canvas.remove(); },
      // where the cell of the axes' indices i, j lies on the screen (for a pointer)
      pointOf(i, j) {
        const cell = byIndex.get(`${i},${j}`);
        const box2 = canvas.getBoundingClientRect();
        return cell ? { x: box2.left + cell.x + cell.width / 2, y: box2.top + cell.y + cell.height / 2, record: cell.k } : null;
      },
      get chosen() { return chosen ? chosen.k : null; },
      key(event) {
        const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
        if (event.key === "Enter" && chosen) { event.preventDefault(); options.onTake(chosen.k); return; }
        const step = moves[event.key];
        if (!step) return;
        event.preventDefault();
        const here = chosen || byIndex.get("0,0");
        if (!here) return;
        const next = chosen ? byIndex.get(`${here.i + step[0]},${here.j + step[1]}`) : here;
        if (next) choose(next, "Enter");
      },
    };
  }

  return { curves, map };
})();
