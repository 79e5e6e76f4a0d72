// The design page's server under load: `crtbeam serve` on a free loopback port.
//  1. CLIENTS clients (8 by default) each sending POST /api/run one after another on a
//     kept-alive connection for SECONDS seconds (5 by default), every answer checked against
//     the first; once as a script asks (no Accept-Encoding), once as a browser asks
//     ("gzip, deflate, br, zstd"). Prints the requests per second and the 50th, 99th percentile
//     and largest latency.
//  2. The answer with 1 000 connections held open from other loopback addresses (127.0.0.2 to
//     127.0.0.17), half of them silent and half having sent part of a request: the time of
//     GET /api/version and of POST /api/run from 127.0.0.1, beside the same without them.
//   node bench/server_load.mjs build-bench/crtbeam [clients] [seconds]
import http from "node:http";
import net from "node:net";

import { startServer } from "./serve.mjs";

const binary = process.argv[2] || "build-bench/crtbeam";
const clients = Number(process.argv[3] || 8);
const seconds = Number(process.argv[4] || 5);
const design = JSON.stringify({ lens: 0.1, inputs: { Ua: 1200 } });
const browserEncoding = "gzip, deflate, br, zstd";

function request(agent, server, { method = "POST", path = "/api/run", encoding } = {}) {
  return new Promise((resolve, reject) => {
    const headers = method === "POST" ? { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(design) } : {};
    if (encoding) headers["Accept-Encoding"] = encoding;
    const call = http.request({ agent, host: server.host, port: server.port, path, method, headers }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({
        status: response.statusCode,
        encoding: response.headers["content-encoding"] || "identity",
        body: Buffer.concat(chunks),
      }));
    });
    call.on("error", reject);
    call.end(method === "POST" ? design : undefined);
  });
}

const percentile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

async function load(server, encoding) {
  const reference = await request(new http.Agent(), server, { encoding });
  if (reference.status !== 200) throw new Error(`the reference request answered ${reference.status}`);
  const latencies = [];
  const end = performance.now() + seconds * 1000;
  const start = performance.now();
  await Promise.all(Array.from({ length: clients }, async () => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    try {
      while (performance.now() < end) {
        const sent = performance.now();
        const answer = await request(agent, server, { encoding });
        latencies.push(performance.now() - sent);
        if (answer.status !== 200 || !answer.body.equals(reference.body)) throw new Error("a wrong answer under load");
      }
    } finally {
      agent.destroy();
    }
  }));
  const elapsed = (performance.now() - start) / 1000;
  latencies.sort((a, b) => a - b);
  console.log(`  Accept-Encoding ${encoding ? `"${encoding}"` : "none"}: answered ${reference.encoding}, ` +
    `${reference.body.length} bytes; ${latencies.length} requests, ${(latencies.length / elapsed).toFixed(0)} requests/s; ` +
    `latency p50 ${percentile(latencies, 0.5).toFixed(2)} ms, p99 ${percentile(latencies, 0.99).toFixed(2)} ms, ` +
    `max ${latencies[latencies.length - 1].toFixed(2)} ms`);
}

// The median and the largest time of GET /api/version and of POST /api/run on fresh connections.
async function answerTimes(server, count = 21) {
  const times = { version: [], run: [] };
  for (let k = 0; k < count; ++k) {
    for (const [name, options] of [["version", { method: "GET", path: "/api/version" }], ["run", {}]]) {
      const agent = new http.Agent();
      const sent = performance.now();
      const answer = await request(agent, server, options);
      const ms = performance.now() - sent;
      agent.destroy();
      if (answer.status !== 200) throw new Error(`${name} answered ${answer.status}`);
      times[name].push(ms);
    }
  }
  for (const list of Object.values(times)) list.sort((a, b) => a - b);
  return { version: percentile(times.version, 0.5), run: percentile(times.run, 0.5), versionMax: times.version.at(-1), runMax: times.run.at(-1) };
}

function holdConnections(server, count) {
  const sockets = [];
  return Promise.all(Array.from({ length: count }, (_, k) => new Promise((resolve) => {
    const socket = net.connect({ host: server.host, port: server.port, localAddress: `127.0.0.${2 + (k % 16)}` });
    sockets.push(socket);
    socket.on("error", () => {});
    socket.on("connect", () => {
      if (k % 2) socket.write("POST /api/run HTTP/1.1\r\nHost: localhost\r\nContent-Type: applica");
      resolve();
    });
  }))).then(() => sockets);
}

const server = await startServer(binary);
try {
  console.log(`server_load: POST /api/run (the summary with its trajectory), ${clients} clients for ${seconds} s`);
  await load(server, undefined);
  await load(server, browserEncoding);
  const quiet = await answerTimes(server);
  const sockets = await holdConnections(server, 1000);
  const started = performance.now();
  const held = await answerTimes(server, 9);
  const open = sockets.filter((socket) => !socket.destroyed && socket.readyState === "open").length;
  sockets.forEach((socket) => socket.destroy());
  console.log(`server_load: GET /api/version ${quiet.version.toFixed(2)} ms, POST /api/run ${quiet.run.toFixed(2)} ms alone; ` +
    `with 1000 connections held from 127.0.0.2-17: ${held.version.toFixed(2)} ms and ${held.run.toFixed(2)} ms ` +
    `(at most ${held.versionMax.toFixed(2)} ms and ${held.runMax.toFixed(2)} ms; ${open} of them still open after ` +
    `${(performance.now() - started).toFixed(0)} ms)`);
} finally {
  server.child.kill("SIGTERM");
}
