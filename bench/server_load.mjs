// The design page's server under load: `crtbeam serve` on a free loopback port, CLIENTS clients
// (8 by default) each sending POST /api/run one after another on a kept-alive connection for
// SECONDS seconds (5 by default), every answer checked against the first. Prints the requests
// per second and the 50th, 99th percentile and largest latency.
//   node bench/server_load.mjs build-bench/crtbeam [clients] [seconds]
import { spawn } from "node:child_process";
import http from "node:http";

const binary = process.argv[2] || "build-bench/crtbeam";
const clients = Number(process.argv[3] || 8);
const seconds = Number(process.argv[4] || 5);
const design = JSON.stringify({ lens: 0.1, inputs: { Ua: 1200 } });

function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ["serve", "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (data) => {
      out += data;
      const match = out.match(/serving http:\/\/([^:]+):(\d+)\//);
      if (match) resolve({ child, host: match[1], port: Number(match[2]) });
    });
    child.once("exit", (code) => reject(new Error(`the server ended with ${code}: ${out}`)));
  });
}

function post(agent, server) {
  return new Promise((resolve, reject) => {
    const request = http.request({
      agent, host: server.host, port: server.port, path: "/api/run", method: "POST",
      headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(design) },
    }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    request.on("error", reject);
    request.end(design);
  });
}

const server = await startServer();
const latencies = [];
let elapsed = 0, reference;
try {
  reference = await post(new http.Agent(), server);
  if (reference.status !== 200) throw new Error(`the reference request answered ${reference.status}`);
  const end = performance.now() + seconds * 1000;
  const start = performance.now();
  await Promise.all(Array.from({ length: clients }, async () => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    try {
      while (performance.now() < end) {
        const sent = performance.now();
        const answer = await post(agent, server);
        latencies.push(performance.now() - sent);
        if (answer.status !== 200 || answer.body !== reference.body) throw new Error("a wrong answer under load");
      }
    } finally {
      agent.destroy();
    }
  }));
  elapsed = (performance.now() - start) / 1000;
} finally {
  server.child.kill("SIGTERM");
}

latencies.sort((a, b) => a - b);
const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
console.log(`server_load: POST /api/run (the summary with its trajectory, ${reference.body.length} bytes), ` +
  `${clients} clients for ${seconds} s`);
console.log(`  ${latencies.length} requests, ${(latencies.length / elapsed).toFixed(0)} requests/s; ` +
  `latency p50 ${at(0.5).toFixed(2)} ms, p99 ${at(0.99).toFixed(2)} ms, max ${latencies[latencies.length - 1].toFixed(2)} ms`);
