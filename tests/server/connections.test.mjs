// What the server guarantees about connections, whatever the others do: connections that wait
// hold no thread, one address holds at most its share, and every connection ends within its
// time limits (the first byte within 2 s, the whole request within 10 s, 5 s idle between two
// requests). The limits are asserted with wide margins, as a loaded machine may stretch them;
// how fast the answers come is measured in bench/server_load.mjs.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, test } from "node:test";

import { postJson, startServer } from "./support.mjs";

const design = { lens: 0.1, inputs: { Ua: 1200 } };

// A connection from a local address: its events, what it received, and when it was closed.
function connect(server, localAddress = "127.0.0.1") {
  const { port, hostname } = new URL(server.url);
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: hostname, port: Number(port), localAddress });
    const state = { socket, text: "", closed: false, closedAt: null, openedAt: null };
    state.ended = new Promise((done) => socket.on("close", () => {
      state.closed = true;
      state.closedAt = Date.now();
      done(state);
    }));
    socket.on("data", (data) => { state.text += data; });
    socket.on("error", () => {});
    socket.once("connect", () => { state.openedAt = Date.now(); resolve(state); });
    socket.once("error", reject);
  });
}

const statusOf = (text) => { const match = text.match(/^HTTP\/1\.[01] (\d{3})/); return match ? Number(match[1]) : null; };
const versionRequest = "GET /api/version HTTP/1.1\r\nHost: localhost\r\n\r\n";

describe("1000 connections held open by other addresses", () => {
  let server;
  before(async () => { server = await startServer(["--jobs", "2"]); });
  after(async () => { assert.equal(await server.stop("SIGTERM"), 143); });

  test("cost the others nothing: the version and a run are answered while they wait", async () => {
    const expected = (await postJson(`${server.url}api/run`, design)).text;
    // half of them send the start of a request as they open, which then has 10 s to arrive whole
    const held = [];
    for (let k = 0; k < 1000; k += 50) {
      held.push(...await Promise.all(Array.from({ length: 50 }, async (_, j) => {
        const connection = await connect(server, `127.0.0.${2 + ((k + j) % 16)}`);
        if ((k + j) % 2) connection.socket.write("POST /api/run HTTP/1.1\r\nHost: localhost\r\nContent-Le");
        return connection;
      })));
    }
    const halfSent = held.filter((_, k) => k % 2 === 1);
    const version = await fetch(`${server.url}api/version`);
    assert.equal(version.status, 200);
    const run = await postJson(`${server.url}api/run`, design);
    assert.equal(run.text, expected);
    // answered before the half-sent requests' time was up: none of them was closed yet
    assert.equal(halfSent.filter((connection) => connection.closed).length, 0);
    assert.ok(held.every((connection) => connection.text === ""));
    held.forEach((connection) => connection.socket.destroy());
  });
});

describe("one address holds at most --max-connections-per-peer connections", () => {
  let server;
  before(async () => { server = await startServer(["--max-connections-per-peer", "4"]); });
  after(async () => { assert.equal(await server.stop("SIGTERM"), 143); });

  test("the fifth from one address is closed unanswered; others and a freed place are served", async () => {
    // each has begun a request, which has 10 s to arrive whole
    const four = await Promise.all(Array.from({ length: 4 }, async () => {
      const connection = await connect(server, "127.0.0.1");
      connection.socket.write("GET /api/version HTTP/1.1\r\nHost: localhost\r\n");
      return connection;
    }));
    const fifth = await connect(server, "127.0.0.1");
    fifth.socket.write(versionRequest);
    await fifth.ended;
    assert.equal(fifth.text, "");
    // another address has places of its own
    const other = await connect(server, "127.0.0.2");
    other.socket.write(versionRequest);
    await new Promise((done) => { const check = () => (statusOf(other.text) ? done() : setTimeout(check, 20)); check(); });
    assert.equal(statusOf(other.text), 200);
    // the four are served too, and a place given back is taken again
    four[0].socket.write("\r\n");
    await new Promise((done) => { const check = () => (statusOf(four[0].text) ? done() : setTimeout(check, 20)); check(); });
    assert.equal(statusOf(four[0].text), 200);
    four[1].socket.destroy();
    await four[1].ended;
    let answered = false;
    for (let attempt = 0; attempt < 50 && !answered; ++attempt) {
      const again = await connect(server, "127.0.0.1");
      again.socket.write(versionRequest);
      await Promise.race([again.ended, new Promise((done) => setTimeout(done, 2000))]);
      answered = statusOf(again.text) === 200;
      again.socket.destroy();
      if (!answered) await new Promise((done) => setTimeout(done, 50));
    }
    assert.ok(answered, "a place given back is not taken again");
    [...four, other].forEach((connection) => connection.socket.destroy());
  });
});

describe("every connection ends within its time limits", () => {
  let server;
  before(async () => { server = await startServer(); });
  after(async () => { assert.equal(await server.stop("SIGINT"), 130); });

  test("silent, idle after an answer, a request that never ends, a body shorter than said", async () => {
    const silent = await connect(server);
    const idle = await connect(server);
    idle.socket.write(versionRequest);
    const trickle = await connect(server);
    const request = "GET /api/version HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + "y".repeat(200);
    let sent = 0;
    const timer = setInterval(() => { if (!trickle.closed) trickle.socket.write(request[sent++ % request.length]); }, 250);
    const short = await connect(server);
    short.socket.write("POST /api/run HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"lens\": 0.1}");
    const [silentEnd, idleEnd, trickleEnd, shortEnd] = await Promise.all([silent, idle, trickle, short].map((c) => c.ended));
    clearInterval(timer);
    const lasted = (connection) => (connection.closedAt - connection.openedAt) / 1000;
    // no first byte within 2 s: closed without an answer
    assert.equal(silentEnd.text, "");
    assert.ok(lasted(silentEnd) >= 1.5 && lasted(silentEnd) < 10, `silent: ${lasted(silentEnd)} s`);
    // answered, then closed after 5 s of silence
    assert.equal(statusOf(idleEnd.text), 200);
    assert.ok(lasted(idleEnd) >= 4.5 && lasted(idleEnd) < 20, `idle: ${lasted(idleEnd)} s`);
    // bytes that keep coming do not keep a request alive past 10 s
    for (const [name, end] of [["trickle", trickleEnd], ["short", shortEnd]]) {
      assert.equal(statusOf(end.text), 408, `${name}: ${end.text}`);
      assert.match(end.text, /did not arrive whole within 10 s/);
      assert.ok(lasted(end) >= 9.5 && lasted(end) < 30, `${name}: ${lasted(end)} s`);
    }
  });
});
