// Starts the real server as a child process on 127.0.0.1 in a scratch folder and talks to it.
import { spawn } from 'node:child_process';
import type { ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { DatabaseSync } from 'node:sqlite';
import { after } from 'node:test';

export const SERVER_SCRIPT = path.resolve(import.meta.dirname, '..', 'src', 'index.ts');

// Servers a failed test left running would keep the test process alive.
const running = new Set<ChildProcess>();
after(() => {
  for (const proc of running) proc.kill('SIGKILL');
});

// The built ranking function, which ctest names; without it the store ranks with FTS5's bm25.
export const RANK_LIBRARY_UNDER_TEST = process.env.KESTRUNE_TEST_RANK_LIBRARY ?? null;

export function scratchDir(): string {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'memserver-test-'));
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as net.AddressInfo).port;
      s.close(() => resolve(port));
    });
  });
}

export interface Reply {
  status: number;
  headers: Headers;
  text: string;
  json: any;
}

export class ServerProcess {
  readonly proc: ChildProcess;
  readonly configFile: string;
  port = 0;
  token = '';
  dbPath = '';
  stdout = '';
  stderr = '';
  readonly exited: Promise<number | null>;

  constructor(proc: ChildProcess, configFile: string) {
    this.proc = proc;
    this.configFile = configFile;
    proc.stdout!.setEncoding('utf8').on('data', (d: string) => (this.stdout += d));
    proc.stderr!.setEncoding('utf8').on('data', (d: string) => (this.stderr += d));
    this.exited = new Promise((resolve) => proc.once('exit', (code) => resolve(code)));
  }

  // `auth` is the whole Authorization header; absent sends the right bearer token, null none.
  async post(
    urlPath: string,
    body: unknown,
    opts: { auth?: string | null; raw?: boolean; method?: string; headers?: Record<string, string> } = {},
  ): Promise<Reply> {
    const headers: Record<string, string> = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...opts.headers };
    const auth = opts.auth === undefined ? `Bearer ${this.token}` : opts.auth;
    if (auth !== null) headers.Authorization = auth;
    const method = opts.method ?? 'POST';
    const res = await fetch(`http://127.0.0.1:${this.port}${urlPath}`, {
      method,
      headers,
      body: method === 'GET' ? undefined : opts.raw ? (body as string) : JSON.stringify(body),
    });
    const text = await res.text();
    let json: unknown = undefined;
    try {
      json = JSON.parse(text);
    } catch {
      json = undefined;
    }
    return { status: res.status, headers: res.headers, text, json };
  }

  rpc(method: string, params?: unknown, id: number | string = 1): Promise<Reply> {
    return this.post('/mcp', { jsonrpc: '2.0', id, method, ...(params === undefined ? {} : { params }) });
  }

  // A tools/call whose result text is JSON; fails the test on a protocol error.
  async call(name: string, args: Record<string, unknown>): Promise<any> {
    const reply = await this.rpc('tools/call', { name, arguments: args });
    if (reply.status !== 200 || !reply.json?.result) throw new Error(`${name}: ${reply.status} ${reply.text}`);
    const { content, isError } = reply.json.result;
    if (isError) throw new Error(`${name}: ${content[0].text}`);
    return JSON.parse(content[0].text);
  }

  // The message of a tool call that the server refused.
  async callError(name: string, args: Record<string, unknown>): Promise<string> {
    const reply = await this.rpc('tools/call', { name, arguments: args });
    if (!reply.json?.result?.isError) throw new Error(`${name} unexpectedly succeeded: ${reply.text}`);
    return reply.json.result.content[0].text;
  }

  async stop(): Promise<number | null> {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
    return this.exited;
  }
}

export interface StartOptions {
  dir?: string;
  port?: number;
  token?: string;
  dbPath?: string;
  // Leave the configuration file as it is (absent or prepared by the test).
  keepConfig?: boolean;
  configFile?: string;
  env?: Record<string, string>;
  // Another entry point than the sources' (the JavaScript the build ships).
  script?: string;
}

export function spawnServer(dir: string, configFile: string, extraEnv: Record<string, string> = {}, script = SERVER_SCRIPT): ServerProcess {
  const proc = spawn(process.execPath, [script], {
    cwd: path.dirname(script),
    env: {
      ...process.env,
      HOME: path.join(dir, 'home'),
      XDG_DATA_HOME: path.join(dir, 'data'),
      KESTRUNE_MEMORY_CONFIG: configFile,
      ...extraEnv,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  running.add(proc);
  proc.once('exit', () => running.delete(proc));
  return new ServerProcess(proc, configFile);
}

export async function waitForListening(server: ServerProcess): Promise<void> {
  const deadline = Date.now() + 15_000;
  while (!/listening on 127\.0\.0\.1:\d+/.test(server.stdout)) {
    if (server.proc.exitCode !== null) throw new Error(`server exited ${server.proc.exitCode}: ${server.stderr}`);
    if (Date.now() > deadline) throw new Error(`server did not start: ${server.stdout}${server.stderr}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  const config = JSON.parse(fs.readFileSync(server.configFile, 'utf8'));
  server.port = config.port;
  server.token = config.token;
  server.dbPath = config.dbPath;
}

export async function startServer(opts: StartOptions = {}): Promise<ServerProcess> {
  const dir = opts.dir ?? scratchDir();
  const configFile = opts.configFile ?? path.join(dir, 'memory-server.json');
  if (!opts.keepConfig) {
    const config = {
      port: opts.port ?? (await freePort()),
      token: opts.token ?? 'test-token-0123456789abcdef',
      dbPath: opts.dbPath ?? path.join(dir, 'memory.db'),
    };
    fs.writeFileSync(configFile, JSON.stringify(config));
  }
  const server = spawnServer(dir, configFile, opts.env, opts.script);
  await waitForListening(server);
  return server;
}

// A second, read-only connection, as the application's graph reader opens it.
export function readDB(dbPath: string): DatabaseSync {
  return new DatabaseSync(dbPath, { readOnly: true });
}

export function countRows(dbPath: string, table: string): number {
  const db = readDB(dbPath);
  try {
    return Number((db.prepare(`SELECT count(*) AS n FROM ${table}`).get() as { n: number }).n);
  } finally {
    db.close();
  }
}

// The memory id as the application's indexer reads it from a tools/call reply.
export function memoryIDFromReply(text: string): string | null {
  try {
    const o = JSON.parse(text);
    const inner = JSON.parse(o.result.content[0].text);
    return typeof inner.id === 'string' ? inner.id : null;
  } catch {
    return null;
  }
}
