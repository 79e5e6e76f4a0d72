// The API's answers against the command line's for the same designs: /api/run against
// `crtbeam run --json --trajectory-json`, /api/sweep against `crtbeam sweep --json`,
// /api/optimize against `crtbeam optimize --json`, and the downloads against run's files.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { postJson, runProgram, runSummary, scratch, startServer } from "./support.mjs";

let server, files;
before(async () => {
  server = await startServer(["--jobs", "2"]);
  files = scratch();
});
after(async () => {
  assert.equal(await server.stop("SIGTERM"), 143);
  files.remove();
});

// A small generator with a fixed seed, for designs off the worked run.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}
const next = random(18);
const randomDesigns = Array.from({ length: 4 }, () => ({
  lens: Number((0.06 + 0.08 * next()).toPrecision(4)),
  inputs: {
    Ua: Number((800 + 1200 * next()).toPrecision(4)),
    U2: Number((20000 + 40000 * next()).toPrecision(5)),
    Rx: Number((0.006 + 0.01 * next()).toPrecision(3)),
  },
}));

// An SVG with cairo's surface number, which counts the pictures a process has drawn, as 1.
const sameSurface = (svg) => svg.toString().replace(/id="surface\d+"/, 'id="surface1"');

const designs = [
  { what: "start values", lens: 0.1 },
  { what: "a decelerating immersion lens", lens: 0.1, inputs: { U2: 500, Ua: 1500 } },
  { what: "a fatal M6103 (no gap)", lens: 0.1, inputs: { S: 0 } },
  { what: "a rejected lens position", lens: 0.2 },
  { what: "an exponent and many digits", lens: 0.0912345678, inputs: { j: 6.5e3, TK: 1234.5678 } },
  ...randomDesigns.map((design, k) => ({ what: `random design ${k + 1}`, ...design })),
];

describe("POST /api/run answers the summary of crtbeam run", () => {
  for (const design of designs) {
    test(design.what, async () => {
      const cli = runSummary(files.folder, design);
      const answer = await postJson(`${server.url}api/run`, { lens: design.lens, inputs: design.inputs || {} });
      if (cli.status === 0) {
        assert.equal(answer.status, 200);
        assert.equal(answer.text, cli.text, "the summary, byte for byte");
      } else {
        assert.equal(answer.status, 422);
        const body = JSON.parse(answer.text);
        const expected = JSON.parse(cli.text);
        assert.ok(body.error.length > 0);
        delete body.error;
        assert.deepEqual(body, expected);
        assert.equal(body.outcome.status, cli.status);
      }
    });
  }

  test("the trajectory at a drawing's resolution: rows of the whole, evenly along each part", async () => {
    // the physical model without traced rays: its envelope is the trajectory
    for (const [model, lens, inputs] of [["classic", 0.1, {}], ["physical", 0.1, { rays: 0 }]]) {
      const whole = JSON.parse((await postJson(`${server.url}api/run`, { model, lens, inputs })).text);
      for (const most of [2, 40, 300]) {
        const answer = await postJson(`${server.url}api/run`, { model, lens, inputs, trajectoryRows: most });
        assert.equal(answer.status, 200, answer.text);
        const thin = JSON.parse(answer.text);
        const rows = thin.trajectory;
        // at most the rows asked for, give or take each part's ends and the lens row
        assert.ok(rows.length <= most + 6 && rows.length < whole.trajectory.length, `${model} ${most}: ${rows.length}`);
        // each kept row is a row of the whole, in order; the rest of the summary is the same
        let at = 0;
        for (const row of rows) {
          while (at < whole.trajectory.length && JSON.stringify(whole.trajectory[at]) !== JSON.stringify(row)) ++at;
          assert.ok(at < whole.trajectory.length, `${model} ${most}: a row that is not the whole's`);
        }
        const key = (row) => `${row.pass}`;
        for (const pass of new Set(whole.trajectory.map(key))) {
          const of = (list) => list.filter((row) => key(row) === pass);
          assert.deepEqual(of(rows)[0], of(whole.trajectory)[0]);
          assert.deepEqual(of(rows).at(-1), of(whole.trajectory).at(-1));
        }
        if (whole.lens.row !== undefined) assert.ok(rows.some((row) => row.pass === 1 && row.row === whole.lens.row));
        assert.deepEqual({ ...thin, trajectory: null }, { ...whole, trajectory: null });
      }
    }
    for (const bad of [1, 0.5, "300", 1e9]) {
      const answer = await postJson(`${server.url}api/run`, { lens: 0.1, trajectoryRows: bad });
      assert.equal(answer.status, 400);
      assert.equal(JSON.parse(answer.text).field, "trajectoryRows");
    }
  });

  test("the results file download is the file run writes, to the byte", async () => {
    for (const design of designs) {
      const cli = runSummary(files.folder, design);
      const query = new URLSearchParams({ lens: String(design.lens), ...design.inputs });
      const response = await fetch(`${server.url}download/results.res?${query}`);
      assert.equal(response.status, 200, design.what);
      assert.match(response.headers.get("content-disposition"), /attachment; filename="crtbeam.res"/);
      assert.deepEqual(Buffer.from(await response.arrayBuffer()), cli.results, design.what);
    }
  });

  test("the trajectory download is the CSV run --trajectory writes, of either model", async () => {
    for (const design of [designs[0], designs[2], { what: "the physical model", lens: 0.1, inputs: { model: "physical", rays: 0 } }]) {
      const { model, ...inputs } = design.inputs || {};
      const args = ["run", "--lens", String(design.lens), "--results", files.path("t.res"), "--trajectory", files.path("t.csv")];
      if (model) args.push("--model", model);
      for (const [name, value] of Object.entries(inputs)) args.push("--set", `${name}=${value}`);
      runProgram(args);
      const query = new URLSearchParams({ lens: String(design.lens), ...design.inputs });
      const response = await fetch(`${server.url}download/trajectory.csv?${query}`);
      assert.equal(response.status, 200, design.what);
      assert.match(response.headers.get("content-disposition"), /filename="crtbeam-trajectory.csv"/);
      assert.equal(await response.text(), readFileSync(files.path("t.csv"), "utf8"), design.what);
    }
  });

  test("the summary download is the answer of /api/run", async () => {
    const response = await fetch(`${server.url}download/summary.json?lens=0.09&Ua=1200`);
    const answer = await postJson(`${server.url}api/run`, { lens: 0.09, inputs: { Ua: 1200 } });
    assert.equal(response.status, 200);
    assert.equal(await response.text(), answer.text);
  });
});

describe("POST /api/sweep answers the records of crtbeam sweep", () => {
  const cases = [
    { what: "over the lens", vary: [{ name: "lens", from: 0.03, to: 0.14, count: 23 }], cli: ["--vary", "lens=0.03:0.14:23"] },
    { what: "over Ua with the lens fixed", vary: ["Ua=800:1600:9"], lens: 0.1, inputs: { U2: 30000 }, cli: ["--vary", "Ua=800:1600:9", "--lens", "0.1", "--set", "U2=30000"] },
    { what: "over two quantities, one logarithmic", vary: [{ name: "j", from: 1000, to: 30000, count: 4, spacing: "log" }, "lens=0.08:0.12:5"], cli: ["--vary", "j=log:1000:30000:4", "--vary", "lens=0.08:0.12:5"] },
    { what: "over the keys of Rk/Ra", vary: [{ name: "RkRa", from: 2, to: 3, spacing: "keys" }], lens: 0.1, cli: ["--vary", "RkRa=2:3", "--lens", "0.1"] },
  ];
  for (const sweep of cases) {
    test(sweep.what, async () => {
      const cli = runProgram(["sweep", ...sweep.cli, "--json", "-", "-q"]);
      assert.equal(cli.status, 0, cli.stderr);
      const request = { vary: sweep.vary };
      if (sweep.lens !== undefined) request.lens = sweep.lens;
      if (sweep.inputs) request.inputs = sweep.inputs;
      const answer = await postJson(`${server.url}api/sweep`, request);
      assert.equal(answer.status, 200, answer.text);
      const body = JSON.parse(answer.text);
      assert.deepEqual(body.records, JSON.parse(cli.stdout.toString()));
      assert.equal(body.axes.length, sweep.vary.length);
      assert.equal(body.csv, undefined, "the CSV only when asked for");
      // with "csv": true, beside the same records, the CSV that sweep --csv writes
      const csv = runProgram(["sweep", ...sweep.cli, "--csv", "-", "-q"]);
      const both = JSON.parse((await postJson(`${server.url}api/sweep`, { ...request, csv: true })).text);
      assert.equal(both.csv, csv.stdout.toString());
      assert.deepEqual(both.records, body.records);
    });
  }
});

describe("POST /api/optimize answers the report of crtbeam optimize", () => {
  const cases = [
    { what: "the smallest spot over the lens position", request: { vary: ["lens=0.03:0.14"], minimize: "minRadius" }, cli: ["--vary", "lens=0.03:0.14", "--minimize", "minRadius"] },
    { what: "a target throw over the lens position", request: { vary: [{ name: "lens", from: 0.05, to: 0.14 }], targets: ["throw=Lscreen"], inputs: { Lscreen: 0.05 } }, cli: ["--vary", "lens=0.05:0.14", "--target", "throw=Lscreen", "--set", "Lscreen=0.05"] },
  ];
  for (const search of cases) {
    test(search.what, async () => {
      const cli = runProgram(["optimize", ...search.cli, "--json", files.path("optimize.json"), "--jobs", "2"]);
      assert.ok(cli.status === 0 || cli.status === 5, cli.stderr);
      const expected = JSON.parse(readFileSync(files.path("optimize.json"), "utf8"));
      const answer = await postJson(`${server.url}api/optimize`, search.request);
      assert.equal(answer.status, 200, answer.text);
      const body = JSON.parse(answer.text);
      for (const report of [body, expected]) {
        delete report.seconds;
        delete report.problem.jobs;
      }
      assert.deepEqual(body, expected);
    });
  }
});

describe("POST /api/check/ENDPOINT answers 200 with what ENDPOINT would answer", () => {
  // what the command line says of a refused value, without its "crtbeam: " and line end
  const cliWords = (args) => {
    const cli = runProgram(["run", ...args, "--results", files.path("check.res")]);
    assert.equal(cli.status, 2, cli.stderr);
    return cli.stderr.replace(/^crtbeam: /, "").replace(/\n$/, "");
  };

  test("a run: the summary of /api/run with its status, the values read as typed", async () => {
    const cases = [
      { what: "start values", check: { lens: "0.1" }, run: { lens: 0.1 }, status: 200 },
      { what: "typed values", check: { lens: "0.09", inputs: { Ua: "1.2e3", RkRa: "2" } }, run: { lens: 0.09, inputs: { Ua: 1200, RkRa: 2 } }, status: 200 },
      { what: "numbers as /api/run takes them", check: { lens: 0.1, inputs: { U2: 30000 } }, run: { lens: 0.1, inputs: { U2: 30000 } }, status: 200 },
      { what: "the trajectory at a drawing's resolution", check: { lens: "0.1", trajectoryRows: 60 }, run: { lens: 0.1, trajectoryRows: 60 }, status: 200 },
      { what: "a fatal M6103", check: { lens: "0.1", inputs: { S: "0" } }, run: { lens: 0.1, inputs: { S: 0 } }, status: 422 },
      { what: "a rejected lens position", check: { lens: "0.2" }, run: { lens: 0.2 }, status: 422 },
      { what: "the physical model", check: { model: "physical", lens: "0.1", inputs: { coil: "solenoid", dE: "auto", rays: "0" } }, run: { model: "physical", lens: 0.1, inputs: { coil: "solenoid", rays: 0 } }, status: 200 },
    ];
    for (const item of cases) {
      const check = await postJson(`${server.url}api/check/run`, item.check);
      assert.equal(check.status, 200, item.what);
      const body = JSON.parse(check.text);
      const run = await postJson(`${server.url}api/run`, item.run);
      assert.equal(run.status, item.status, item.what);
      assert.equal(body.status, item.status, item.what);
      assert.deepEqual(body.refusals, []);
      assert.deepEqual(body.summary, JSON.parse(run.text), item.what);
    }
    // the figures by the model's table, as the records of a sweep of that one design give them
    const { figures } = JSON.parse((await postJson(`${server.url}api/check/run`, { lens: "0.09", inputs: { Ua: "1200" } })).text);
    const [record] = JSON.parse(runProgram(["sweep", "--vary", "lens=0.09:0.09:1", "--set", "Ua=1200", "--json", "-", "-q"]).stdout.toString());
    const table = (await (await fetch(`${server.url}api/params`)).json()).figures.map((figure) => figure.name);
    for (const name of table) assert.ok(name in figures, name);
    for (const [name, value] of Object.entries(figures)) assert.equal(value, record[name], name);
  });

  test("a run's refused fields: every one, each in the command line's words", async () => {
    const check = await postJson(`${server.url}api/check/run`, { lens: "0.1x", inputs: { Rx: "abc", RkRa: "2.05", Ua: "1100" } });
    assert.equal(check.status, 200);
    const body = JSON.parse(check.text);
    assert.equal(body.status, 400);
    assert.equal(body.summary, undefined, "nothing computed");
    assert.deepEqual(body.refusals, [
      { field: "inputs.Rx", error: cliWords(["--set", "Rx=abc"]) },
      { field: "inputs.RkRa", error: cliWords(["--set", "RkRa=2.05"]) },
      { field: "lens", error: cliWords(["--lens", "0.1x"]) },
    ]);
    // /api/run keeps refusing for a client that stops on a failed request, texts as ever
    const run = await postJson(`${server.url}api/run`, { lens: 0.1, inputs: { RkRa: 2.05 } });
    assert.equal(run.status, 400);
    assert.equal(JSON.parse(run.text).error, body.refusals[1].error);
    // a text is read as the command line reads it, with its unit: the same design as the number
    const typed = await postJson(`${server.url}api/run`, { lens: "100 mm", inputs: { Rx: "10mm", U2: "40 kV" } });
    const numbers = await postJson(`${server.url}api/run`, { lens: 0.1, inputs: { Rx: 0.01, U2: 40000 } });
    assert.equal(typed.status, 200);
    assert.deepEqual(JSON.parse(typed.text), JSON.parse(numbers.text));
    const wrong = await postJson(`${server.url}api/run`, { lens: 0.1, inputs: { Rx: "10 kV" } });
    assert.deepEqual([wrong.status, JSON.parse(wrong.text).error], [400, cliWords(["--set", "Rx=10 kV"])]);
    // a request that is no design is refused as it is by /api/run, with 200
    const unknown = JSON.parse((await postJson(`${server.url}api/check/run`, { lens: "0.1", inputs: { Uq: "1" } })).text);
    assert.deepEqual([unknown.status, unknown.refusals.map((r) => r.field)], [400, ["inputs.Uq"]]);
  });

  test("a sweep and a search: read and made as their endpoints make them, nothing computed", async () => {
    const cases = [
      { endpoint: "sweep", body: { vary: ["lens=0.05:0.14:10"], inputs: { Ua: 1200 } }, status: 200 },
      { endpoint: "sweep", body: { vary: ["lens=0.05:0.14:10", "U2=20000:60000:5"], csv: true }, status: 200 },
      { endpoint: "sweep", body: { vary: ["lens=0.03:0.14:1000000"] }, status: 413, field: "vary" },
      { endpoint: "sweep", body: { vary: ["lens=a:0.14:10"] }, status: 400, field: "vary" },
      { endpoint: "sweep", body: { vary: ["lens=0.05:0.14:10"], inputs: { RkRa: 2.05 } }, status: 400, field: "inputs.RkRa" },
      { endpoint: "optimize", body: { vary: ["lens=0.03:0.14"], minimize: "minRadius" }, status: 200 },
      { endpoint: "optimize", body: { vary: ["lens=0.03:0.14"], targets: ["throw=abc"] }, status: 400 },
      { endpoint: "optimize", body: { vary: ["Ux=0.03:0.14"], minimize: "minRadius" }, status: 400 },
    ];
    for (const item of cases) {
      const what = `${item.endpoint} ${JSON.stringify(item.body)}`;
      const check = await postJson(`${server.url}api/check/${item.endpoint}`, item.body);
      assert.equal(check.status, 200, what);
      const body = JSON.parse(check.text);
      assert.equal(body.status, item.status, what);
      if (item.status === 200) {
        assert.deepEqual(body.refusals, [], what);
        continue;
      }
      // the endpoint's own refusal, word for word
      const own = await postJson(`${server.url}api/${item.endpoint}`, item.body);
      assert.equal(own.status, item.status, what);
      const refusal = JSON.parse(own.text);
      assert.deepEqual(body.refusals, [{ error: refusal.error, field: refusal.field ?? "" }], what);
      if (item.field) assert.equal(refusal.field, item.field, what);
    }
    assert.equal((await postJson(`${server.url}api/check/merge`, {})).status, 404);
  });
});

describe("the physical model through the API is crtbeam run --model physical", () => {
  // without traced rays but in the case that traces a few
  const physical = [
    { what: "the worked design", lens: 0.1, inputs: { rays: 0 } },
    { what: "a solenoid, dE given", lens: 0.12, inputs: { coil: "solenoid", Lc: 0.03, dE: 0.4, rays: 0 } },
    { what: "a shrouded lens", lens: 0.09, inputs: { coil: "shrouded", halfWidth: 0.03, rays: 0 } },
    { what: "a cap wider than the cathode", lens: 0.1, inputs: { R0: 0.01, rays: 0 } },
    { what: "a few rays at the envelope's focus", lens: 0.1, inputs: { rays: 12, focus: "envelope" } },
  ];
  const cliOf = (design, extra) => {
    const args = ["run", "--model", "physical", "--lens", String(design.lens), ...extra];
    for (const [name, value] of Object.entries(design.inputs)) args.push("--set", `${name}=${value}`);
    return runProgram(args);
  };
  for (const design of physical) {
    test(design.what, async () => {
      const cli = cliOf(design, ["--json", files.path("p.json"), "--trajectory-json"]);
      const text = readFileSync(files.path("p.json"), "utf8");
      const answer = await postJson(`${server.url}api/run`, { model: "physical", lens: design.lens, inputs: design.inputs });
      if (cli.status === 0) {
        assert.equal(answer.status, 200);
        assert.equal(answer.text, text, "the summary, byte for byte");
      } else {
        assert.equal(cli.status, 2);
        assert.equal(answer.status, 422);
        const body = JSON.parse(answer.text);
        assert.equal(body.error, body.outcome.message);
        delete body.error;
        assert.deepEqual(body, JSON.parse(text));
      }
    });
  }

  test("its tables, its report and its column picture", async () => {
    const params = await (await fetch(`${server.url}api/params?model=physical`)).json();
    const byName = Object.fromEntries(params.inputs.map((input) => [input.name, input]));
    assert.equal(byName.Rx, undefined);
    assert.deepEqual(byName.coil.choices, ["loop", "solenoid", "shrouded"]);
    assert.equal(byName.coil.start, "loop");
    assert.equal(byName.dE.start, "auto");
    assert.deepEqual(params.roles, { spot: "spot", excitation: "NI" });
    const version = await (await fetch(`${server.url}api/version`)).json();
    assert.deepEqual(version.models.find((model) => model.name === "physical"), { name: "physical", available: true });

    const design = { lens: 0.1, inputs: { coil: "solenoid", rays: 0 } };
    const cli = cliOf(design, ["--results", files.path("p.txt"), "--column", files.path("p.svg")]);
    assert.equal(cli.status, 0, cli.stderr);
    const query = "lens=0.1&model=physical&coil=solenoid&rays=0";
    const report = await fetch(`${server.url}download/results.res?${query}`);
    assert.equal(report.status, 200);
    assert.equal(await report.text(), readFileSync(files.path("p.txt"), "utf8"));
    const picture = await fetch(`${server.url}download/column.svg?${query}`);
    assert.equal(picture.status, 200);
    assert.equal(sameSurface(Buffer.from(await picture.arrayBuffer())), sameSurface(readFileSync(files.path("p.svg"))));
    const toml = await (await fetch(`${server.url}download/design.toml?${query}`)).text();
    assert.match(toml, /^model = "physical"$/m);
    assert.match(toml, /^coil = "solenoid"$/m);
    assert.match(toml, /^dE = "auto"$/m);
  });
});

describe("the other endpoints", () => {
  test("GET /api/params gives every input with its start value, unit and range", async () => {
    const body = await (await fetch(`${server.url}api/params`)).json();
    const names = body.inputs.map((input) => input.name);
    assert.deepEqual(names, ["j", "R0", "Ua", "RkRa", "TK", "Z0", "Rc", "S", "U2", "Rx", "Lscreen", "Rm"]);
    const start = JSON.parse(runSummary(files.folder, { lens: 0.1 }).text).inputs;
    for (const input of body.inputs) {
      assert.equal(input.start, start[input.name], input.name);
      assert.ok(input.min < input.start && input.start < input.max, input.name);
    }
    assert.equal(body.lens.unit, "m");
    assert.ok(body.figures.some((figure) => figure.name === "minRadius" && figure.unit === "m"));
  });

  test("GET /api/version names the program's version and its models", async () => {
    const body = await (await fetch(`${server.url}api/version`)).json();
    assert.equal(`crtbeam ${body.version}\n`, runProgram(["--version"]).stdout.toString());
    assert.deepEqual(body.models.find((model) => model.name === "classic"), { name: "classic", available: true });
  });

  test("the design file holds the design in TOML", async () => {
    const response = await fetch(`${server.url}download/design.toml?lens=0.09&Ua=1200&S=0.0035`);
    assert.equal(response.status, 200);
    const text = await response.text();
    assert.match(text, /^model = "classic"$/m);
    assert.match(text, /^lens = 0\.09$/m);
    assert.match(text, /^Ua = 1200\.0$/m);
    assert.match(text, /^S = 0\.0035$/m);
    assert.match(text, /^j = 7000\.0$/m);
    assert.match(text, /^crtbeam = "\d+\.\d+\.\d+"$/m);
    // the file crtbeam run --save-design writes for the same design, byte for byte
    const cli = runProgram(["run", "--lens", "0.09", "--set", "Ua=1200", "S=0.0035", "--results", files.path("d.res"),
      "--save-design", files.path("d.toml")]);
    assert.equal(cli.status, 0, cli.stderr);
    assert.equal(text, readFileSync(files.path("d.toml"), "utf8"));
  });

  test("the column picture is the one crtbeam run --column draws", async () => {
    for (const extension of ["svg", "png"]) {
      const cli = runProgram(["run", "--lens", "0.1", "--set", "Ua=1200", "--results", files.path("p.res"), "--column", files.path(`p.${extension}`)]);
      assert.equal(cli.status, 0, cli.stderr);
      const response = await fetch(`${server.url}download/column.${extension}?lens=0.1&Ua=1200`);
      assert.equal(response.status, 200);
      assert.equal(response.headers.get("content-type"), extension === "svg" ? "image/svg+xml" : "image/png");
      const got = Buffer.from(await response.arrayBuffer());
      const want = readFileSync(files.path(`p.${extension}`));
      if (extension === "svg") assert.equal(sameSurface(got), sameSurface(want));
      else assert.deepEqual(got, want, extension);
    }
    const refused = await fetch(`${server.url}download/column.svg?lens=0.1&S=0`);
    assert.equal(refused.status, 422);
  });

  test("the page and its scripts are served from the program", async () => {
    for (const [path, type] of [["/", "text/html"], ["/app.js", "text/javascript"], ["/vendor/uPlot.iife.min.js", "text/javascript"], ["/vendor/uPlot.LICENSE.txt", "text/plain"]]) {
      const response = await fetch(new URL(path, server.url));
      assert.equal(response.status, 200, path);
      assert.ok(response.headers.get("content-type").startsWith(type), path);
      assert.equal(response.headers.get("access-control-allow-origin"), null, "no CORS header");
      assert.match(response.headers.get("content-security-policy"), /default-src 'self'/);
    }
    const html = await (await fetch(server.url)).text();
    assert.doesNotMatch(html, /(src|href)="(https?:)?\/\//, "nothing is loaded from elsewhere");
  });
});
