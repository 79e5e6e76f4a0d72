// What the server's tests share: the program under test started as `crtbeam serve` on a free
// port of the loopback address, the command line run for comparison, and a scratch folder.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const binary = process.env.CRTBEAM_BINARY || "build/crtbeam";

// Starts the server and resolves once it prints its URL.
export function startServer(args = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ["serve", "--port", "0", ...args], { stdio: ["ignore", "pipe", "pipe"] });
    // A test process that ends without stopping its server (a failure before its hooks ran)
    // leaves no server behind.
    process.once("exit", () => { if (child.exitCode === null) child.kill("SIGKILL"); });
    let out = "", err = "";
    const timer = setTimeout(() => reject(new Error(`the server did not start: ${out}${err}`)), 30000);
    child.stderr.on("data", (data) => { err += data; });
    child.stdout.on("data", (data) => {
      out += data;
      const match = out.match(/serving (http:\/\/[^ ]+\/) /);
      if (match) {
        clearTimeout(timer);
        resolve({
          url: match[1],
          child,
          output: () => ({ out, err }),
          // Ends the server with a signal; resolves with its exit status.
          stop(signal = "SIGTERM") {
            if (child.exitCode !== null) return Promise.resolve(child.exitCode);
            return new Promise((done) => { child.once("exit", (code, sig) => done(code ?? sig)); child.kill(signal); });
          },
        });
      }
    });
    child.once("exit", (code) => { clearTimeout(timer); reject(new Error(`the server ended (${code}): ${out}${err}`)); });
  });
}

export function scratch() {
  const folder = mkdtempSync(join(tmpdir(), "crtbeam-server-test-"));
  return { folder, path: (name) => join(folder, name), remove: () => rmSync(folder, { recursive: true, force: true }) };
}

// `crtbeam ARGS` run to its end.
export function runProgram(args) {
  const result = spawnSync(binary, args, { encoding: "buffer", maxBuffer: 256 * 1024 * 1024 });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr.toString() };
}

// The JSON summary `crtbeam run` writes for a design, with its results file and its status.
export function runSummary(folder, design) {
  const args = ["run", "--lens", String(design.lens), "--results", join(folder, "cli.res"), "--json", join(folder, "cli.json"), "--trajectory-json"];
  for (const [name, value] of Object.entries(design.inputs || {})) args.push("--set", `${name}=${value}`);
  const result = runProgram(args);
  return {
    status: result.status,
    stderr: result.stderr,
    text: readFileSync(join(folder, "cli.json"), "utf8"),
    results: readFileSync(join(folder, "cli.res")),
  };
}

export async function postJson(url, body, headers = {}) {
  const response = await fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...headers },
    body: typeof body === "string" ? body : JSON.stringify(body),
  });
  return { status: response.status, text: await response.text(), headers: response.headers };
}
