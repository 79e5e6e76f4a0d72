// What the server's benchmarks share: `crtbeam serve` started on a free loopback port.
import { spawn } from "node:child_process";

// Resolves once the server prints its URL: the child, the URL, its host and port.
export function startServer(binary) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ["serve", "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (data) => {
      out += data;
      const match = out.match(/serving (http:\/\/([^:]+):(\d+)\/) /);
      if (match) resolve({ child, url: match[1], host: match[2], port: Number(match[3]) });
    });
    child.once("exit", (code) => reject(new Error(`the server ended with ${code}: ${out}`)));
  });
}
