// Requests meant to hurt the server: each gets its status and a JSON message naming what is
// wrong, and the server goes on answering the next request correctly.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, test } from "node:test";

import { postJson, runSummary, scratch, startServer } from "./support.mjs";

let server, files, expected;
before(async () => {
  // 200 requests at once come from one address here: the limit per peer is raised for them
  server = await startServer(["--jobs", "2", "--max-connections-per-peer", "256"]);
  files = scratch();
  expected = runSummary(files.folder, { lens: 0.1, inputs: { Ua: 1200 } }).text;
});
after(async () => {
  assert.equal(await server.stop("SIGINT"), 130);
  files.remove();
});

async function stillAnswers() {
  const answer = await postJson(`${server.url}api/run`, { lens: 0.1, inputs: { Ua: 1200 } });
  assert.equal(answer.status, 200);
  assert.equal(answer.text, expected);
}

// A raw HTTP exchange on a socket of its own: what the server sends back, and when it closed.
function raw(request, { byteEveryMs = 0, giveUpMs = 30000 } = {}) {
  const { port, hostname } = new URL(server.url);
  return new Promise((resolve) => {
    const socket = net.connect(Number(port), hostname);
    let received = "";
    let timer = null, giveUp = null;
    const started = Date.now();
    const finish = () => {
      clearInterval(timer);
      clearTimeout(giveUp);
      socket.destroy();
      resolve({ text: received, ms: Date.now() - started });
    };
    socket.on("data", (data) => { received += data; });
    socket.on("close", finish);
    socket.on("error", finish);
    giveUp = setTimeout(finish, giveUpMs);
    socket.on("connect", () => {
      if (!byteEveryMs) { socket.write(request); return; }
      let sent = 0;
      timer = setInterval(() => {
        if (sent < request.length && !socket.destroyed) socket.write(request[sent++]);
      }, byteEveryMs);
    });
  });
}

function statusOf(text) {
  const match = text.match(/^HTTP\/1\.[01] (\d{3})/);
  return match ? Number(match[1]) : null;
}

function jsonOf(text) {
  return JSON.parse(text.slice(text.indexOf("\r\n\r\n") + 4));
}

describe("bad requests get their status and a message", () => {
  const cases = [
    { what: "malformed JSON", body: '{"lens": 0.1,', status: 400, message: /not JSON/ },
    { what: "no body", body: "", status: 400, message: /needs a JSON body/ },
    { what: "a body that is no object", body: "[0.1]", status: 400, message: /must be a JSON object/ },
    { what: "no lens", body: { inputs: { Ua: 1200 } }, status: 400, field: "lens" },
    { what: "a lens that is a text of another dimension", body: { lens: "0.1 V" }, status: 400, field: "lens", message: /takes a length/ },
    { what: "a lens that is a text of no number", body: { lens: "far" }, status: 400, field: "lens", message: /not a decimal number/ },
    { what: "a lens that is true", body: { lens: true }, status: 400, field: "lens" },
    { what: "inputs that are an array", body: { lens: 0.1, inputs: [1200] }, status: 400, field: "inputs" },
    { what: "an input that is null", body: { lens: 0.1, inputs: { Ua: null } }, status: 400, field: "inputs.Ua" },
    { what: "an input beyond a float", body: '{"lens": 0.1, "inputs": {"Ua": 1e39}}', status: 400, field: "inputs.Ua", message: /out of the range of a float/ },
    { what: "an unknown input", body: { lens: 0.1, inputs: { Uq: 1 } }, status: 400, field: "inputs.Uq", message: /unknown input 'Uq'/ },
    { what: "an unknown member", body: { lens: 0.1, extra: 1 }, status: 400, field: "extra" },
    { what: "an Rk/Ra that is no key", body: { lens: 0.1, inputs: { RkRa: 2.85 } }, status: 400, field: "inputs.RkRa", message: /not a key/ },
    { what: "an unknown model", body: { lens: 0.1, model: "quantum" }, status: 400, field: "model" },
    // a column's extent bounds what a request may ask for (these grew the server to 24 GB)
    { what: "a physical lens 96 km away", body: { model: "physical", lens: 96644 }, status: 400, field: "lens", message: /from 0 to 10 m/ },
    { what: "a physical screen 100 km away", body: { model: "physical", lens: 0.1, inputs: { Lscreen: 1e5 } }, status: 400, field: "inputs.Lscreen", message: /to 10 m/ },
    { what: "JSON nested a thousand deep", body: `{"lens": 0.1, "inputs": ${"[".repeat(1000)}${"]".repeat(1000)}}`, status: 400, message: /nested deeper/ },
    { what: "a huge array (a body beyond 64 KiB)", body: JSON.stringify({ lens: 0.1, inputs: { Ua: 1200 }, pad: new Array(40000).fill(1) }), status: 413 },
  ];
  for (const item of cases) {
    test(item.what, async () => {
      const answer = await postJson(`${server.url}api/run`, item.body);
      assert.equal(answer.status, item.status, answer.text);
      assert.match(answer.headers.get("content-type"), /application\/json/);
      const body = JSON.parse(answer.text);
      assert.equal(typeof body.error, "string");
      assert.ok(body.error.length > 0);
      if (item.field) assert.equal(body.field, item.field);
      if (item.message) assert.match(body.error, item.message);
      await stillAnswers();
    });
  }

  const sweeps = [
    { what: "a sweep of a million points", body: { vary: ["lens=0.03:0.14:1000000"] }, status: 413 },
    { what: "a sweep of 1000 x 1000 points", body: { vary: [{ name: "lens", from: 0.03, to: 0.14, count: 1000 }, { name: "Ua", from: 800, to: 1600, count: 1000 }] }, status: 413 },
    { what: "a sweep of a count beyond any number", body: { vary: ["lens=0.03:0.14:99999999999999999999999"] }, status: 413 },
    { what: "the stored rows times 100 000 values", body: { vary: ["lens=rows:0.015:0.14", "U2=20000:60000:100000"] }, status: 413, message: /at most 100000 points/ },
    { what: "three varied quantities", body: { vary: ["lens=0.03:0.14:2", "Ua=800:900:2", "U2=1:2:2"] }, status: 400, field: "vary" },
    { what: "a varied quantity that is a number", body: { vary: [3] }, status: 400, field: "vary[0]" },
    { what: "a malformed varied quantity", body: { vary: ["lens=0.03"] }, status: 400, field: "vary" },
    { what: "a search over a grid of a million points", path: "optimize", body: { vary: ["lens=0.03:0.14", "Ua=800:1600", "U2=20000:40000"], grid: 100, minimize: "minRadius" }, status: 413 },
    { what: "a search without an objective", path: "optimize", body: { vary: ["lens=0.03:0.14"] }, status: 400 },
  ];
  for (const item of sweeps) {
    test(item.what, async () => {
      const answer = await postJson(`${server.url}api/${item.path || "sweep"}`, item.body);
      assert.equal(answer.status, item.status, answer.text);
      const body = JSON.parse(answer.text);
      assert.ok(body.error.length > 0);
      if (item.field) assert.equal(body.field, item.field);
      if (item.message) assert.match(body.error, item.message);
      await stillAnswers();
    });
  }

  test("the wrong method, an unknown path, a body that is no JSON type", async () => {
    assert.equal((await fetch(`${server.url}api/run`)).status, 405);
    assert.equal((await fetch(`${server.url}api/nothing`)).status, 404);
    assert.equal((await fetch(`${server.url}../../etc/passwd`)).status, 404);
    assert.equal((await fetch(`${server.url}download/..%2f..%2fetc%2fpasswd?lens=0.1`)).status, 404);
    const text = await fetch(`${server.url}api/run`, { method: "POST", headers: { "Content-Type": "text/plain" }, body: '{"lens":0.1}' });
    assert.equal(text.status, 415);
    const far = await fetch(`${server.url}download/summary.json?model=physical&lens=1e30`);
    assert.equal(far.status, 400);
    assert.equal((await far.json()).field, "lens");
    const huge = await fetch(`${server.url}download/column.png?lens=0.1&size=10000x10000`);
    assert.equal(huge.status, 400);
    assert.equal((await huge.json()).field, "size");
    await stillAnswers();
  });

  test("a Host that is no loopback name is refused (DNS rebinding)", async () => {
    for (const host of ["evil.example", "127.0.0.1.evil.example", "localhost.evil.example", "10.0.0.1:8866", ""]) {
      const answer = await raw(`GET /api/version HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`);
      assert.equal(statusOf(answer.text), 403, host);
      assert.match(jsonOf(answer.text).error, /loopback/);
    }
    for (const host of ["localhost", "127.0.0.1", "[::1]:8866", "LOCALHOST:1"]) {
      const answer = await raw(`GET /api/version HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`);
      assert.equal(statusOf(answer.text), 200, host);
    }
  });

  test("a Host check that the raw header cannot pass, and a body whose length is said two ways", async () => {
    const run = (headers, body = '{"lens": 0.1}') =>
      `POST /api/run HTTP/1.1\r\nContent-Type: application/json\r\nConnection: close\r\n${headers}\r\n${body}`;
    const cases = [
      { what: "a NUL in the Host", request: `GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\0.evil.com\r\nConnection: close\r\n\r\n`, status: 400 },
      { what: "a Host written with %00", request: `GET /api/version HTTP/1.1\r\nHost: 127.0.0.1%00.evil.com\r\nConnection: close\r\n\r\n`, status: 403 },
      { what: "two Hosts, loopback first", request: `GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n`, status: 400, message: /two Host/ },
      { what: "two Content-Lengths that differ", request: run("Host: localhost\r\nContent-Length: 13\r\nContent-Length: 12\r\n"), status: 400, message: /Content-Length/ },
      { what: "a negative Content-Length", request: run("Host: localhost\r\nContent-Length: -13\r\n"), status: 400, message: /Content-Length/ },
      { what: "Content-Length and Transfer-Encoding", request: run("Host: localhost\r\nContent-Length: 13\r\nTransfer-Encoding: chunked\r\n"), status: 400 },
      { what: "Transfer-Encoding and Content-Length", request: run("Host: localhost\r\nTransfer-Encoding: chunked\r\nContent-Length: 13\r\n"), status: 400 },
      { what: "a coding other than chunked", request: run("Host: localhost\r\nTransfer-Encoding: gzip\r\n"), status: 400, message: /chunked/ },
      { what: "a chunked body past the limit", request: run("Host: localhost\r\nTransfer-Encoding: chunked\r\n", `${"400\r\n" + " ".repeat(1024) + "\r\n"}`.repeat(80) + "0\r\n\r\n"), status: 413 },
      { what: "a chunked body within it", request: run("Host: localhost\r\nTransfer-Encoding: chunked\r\n", "7\r\n{\"lens\"\r\n7\r\n: 0.1}\n\r\n0\r\n\r\n"), status: 200 },
    ];
    for (const item of cases) {
      const answer = await raw(item.request);
      assert.equal(statusOf(answer.text), item.status, `${item.what}: ${answer.text.slice(0, 200)}`);
      const body = jsonOf(answer.text);
      if (item.status !== 200) assert.equal(body.status, item.status, item.what);
      if (item.message) assert.match(body.error, item.message, item.what);
    }
    await stillAnswers();
  });

  test("a request from the page of another origin is refused", async () => {
    const answer = await postJson(`${server.url}api/run`, { lens: 0.1 }, { Origin: "http://evil.example" });
    assert.equal(answer.status, 403);
    await stillAnswers();
  });

  test("a request line or header beyond the limits", async () => {
    const longLine = await raw(`GET /${"a".repeat(20000)} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n`);
    assert.ok([400, 413, 414].includes(statusOf(longLine.text)), longLine.text.slice(0, 80));
    const endless = await raw(`GET / HTTP/1.1\r\nHost: localhost\r\n${"X-Pad: y\r\n".repeat(20000)}\r\n`);
    assert.ok([400, 413, 431].includes(statusOf(endless.text)), endless.text.slice(0, 80));
    await stillAnswers();
  });
});

describe("the server stays up for the others", () => {
  test("a client that sends a byte a second gets 408 while the others are answered", async () => {
    const body = JSON.stringify({ lens: 0.1 });
    const slow = raw(`POST /api/run HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`, { byteEveryMs: 1000 });
    const started = Date.now();
    for (let k = 0; k < 5; ++k) {
      await stillAnswers();
      await new Promise((done) => setTimeout(done, 300));
    }
    const answer = await slow;
    assert.equal(statusOf(answer.text), 408, answer.text);
    assert.match(jsonOf(answer.text).error, /did not arrive whole/);
    assert.ok(Date.now() - started < 20000);
    await stillAnswers();
  });

  test("200 requests at once are each answered correctly", async () => {
    const answers = await Promise.all(Array.from({ length: 200 }, (_, k) =>
      k % 4 === 3
        ? postJson(`${server.url}api/run`, { lens: "bad" })
        : postJson(`${server.url}api/run`, { lens: 0.1, inputs: { Ua: 1200 } })));
    answers.forEach((answer, k) => {
      if (k % 4 === 3) assert.equal(answer.status, 400);
      else assert.equal(answer.text, expected, `request ${k}`);
    });
    await stillAnswers();
  });

  test("a connection closed in the middle of a request leaves nothing behind", async () => {
    for (let k = 0; k < 20; ++k) {
      const { port, hostname } = new URL(server.url);
      const socket = net.connect(Number(port), hostname);
      await new Promise((done) => socket.on("connect", done));
      socket.write("POST /api/sweep HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"vary\":");
      socket.destroy();
    }
    await stillAnswers();
  });
});
