// Search latency of the memory server with 100,000 memories (one in ten superseded or
// invalidated, one in six a task with a status), for each class of query: memory_search through
// the real server over HTTP and the same search in process. Given another checkout's server
// folder, its store and server run beside this one's on a database of the same memories, query
// by query in turn, and each figure is shown beside its own. This side is the built server, as the
// app ships it (its sources' types stripped, its ranking library beside them) when there is one.
// A server folder may be a checkout's server/ or a build's Resources/memory-server. The HTTP
// calls come from a client process of their own, as an agent's would: this one holds every
// memory it stored, and its garbage collector's pauses are no part of a search.
//
//   build/Resources/node Bench/memory-search.ts [memories] [queries per class] [reference server folder]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

// The client: given the ports, token and queries in a file, it calls each query on every side in
// turn and writes each call's time back.
interface ClientJob { token: string; ports: number[]; classes: { name: string; queries: object[] }[] }
if (process.argv[2] === '--client') {
  const job = JSON.parse(fs.readFileSync(process.argv[3], 'utf8')) as ClientJob;
  const times: number[][][] = job.ports.map(() => []);
  let id = 0;
  // The client's own first call loads its HTTP stack; a ping to each side takes it untimed.
  for (const port of job.ports) {
    const res = await fetch(`http://127.0.0.1:${port}/mcp`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${job.token}`, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
      body: JSON.stringify({ jsonrpc: '2.0', id: ++id, method: 'ping' }),
    });
    await res.json();
  }
  for (const [ci, c] of job.classes.entries()) {
    for (const t of times) t[ci] = [];
    for (const q of c.queries) {
      for (const [si, port] of job.ports.entries()) {
        const body = JSON.stringify({ jsonrpc: '2.0', id: ++id, method: 'tools/call', params: { name: 'memory_search', arguments: { ...q, limit: 10 } } });
        const t = performance.now();
        const res = await fetch(`http://127.0.0.1:${port}/mcp`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${job.token}`, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
          body,
        });
        const reply = await res.json();
        times[si][ci].push(performance.now() - t);
        if (res.status !== 200 || reply.result?.isError) throw new Error(`memory_search failed: ${JSON.stringify(reply)}`);
      }
    }
  }
  fs.writeFileSync(process.argv[4], JSON.stringify(times));
  process.exit(0);
}

const MEMORIES = Number(process.argv[2] ?? 100_000);
const QUERIES = Number(process.argv[3] ?? 60);
const PROJECTS = 20;
const FEW_NOTES = '/work/few-notes';
const TASK_STATUSES = ['done', 'done', 'done', 'done', 'abandoned', 'active', 'blocked', 'failed'];

interface Store {
  db: import('node:sqlite').DatabaseSync;
  search(o: { query: string; project?: string; status?: string; limit?: number }): unknown[];
  transaction<T>(fn: () => T): T;
  close(): void;
}
interface Side {
  name: string;
  serverDir: string;
  store?: Store;
  dbPath: string;
  port?: number;
  server?: ReturnType<typeof spawn>;
  inProcess: Map<string, number[]>;
  overHTTP: Map<string, number[]>;
}

const built = path.resolve(import.meta.dirname, '..', 'build', 'Resources', 'memory-server');
const here = fs.existsSync(path.join(built, 'src', 'store.js')) ? built : path.resolve(import.meta.dirname, '..', 'server');
// A built server's sources are JavaScript, a checkout's TypeScript.
function source(serverDir: string, name: string): string {
  const js = path.join(serverDir, 'src', `${name}.js`);
  return fs.existsSync(js) ? js : path.join(serverDir, 'src', `${name}.ts`);
}
const sides: Side[] = [{ name: 'this', serverDir: here }];
if (process.argv[4]) sides.push({ name: 'reference', serverDir: path.resolve(process.argv[4]) } as Side);

// A fixed-seed generator, so every run searches the same data.
let seed = 0x2545f491;
function random(): number {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 0x1_0000_0000;
}

const SYLLABLES = ['ka', 'ro', 'mi', 'tus', 'len', 'dar', 'vo', 'qui', 'sel', 'ban', 'tor', 'ix', 'ne', 'pa', 'lum', 'gra', 'fe', 'os', 'ri', 'zen'];
const vocabulary: string[] = [];
while (vocabulary.length < 20_000) {
  const n = 2 + Math.floor(random() * 3);
  let w = '';
  for (let i = 0; i < n; i++) w += SYLLABLES[Math.floor(random() * SYLLABLES.length)];
  vocabulary.push(w);
}
// Word frequencies fall off as in natural text (Zipf, exponent 1).
const cumulative: number[] = [];
let total = 0;
for (let i = 0; i < vocabulary.length; i++) {
  total += 1 / (i + 1);
  cumulative.push(total);
}
function word(): string {
  const x = random() * total;
  let lo = 0;
  let hi = cumulative.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cumulative[mid] < x) lo = mid + 1;
    else hi = mid;
  }
  return vocabulary[lo];
}
function words(n: number): string {
  return Array.from({ length: n }, word).join(' ');
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}
function percentile(values: number[], p: number): number {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
}
function report(name: string, values: number[], reference?: number[]): void {
  const vs = reference
    ? `   reference p95 ${percentile(reference, 0.95).toFixed(2).padStart(8)} ms (${(percentile(values, 0.95) / percentile(reference, 0.95)).toFixed(2)}x)`
    : '';
  console.log(`  ${name.padEnd(26)} median ${median(values).toFixed(2).padStart(8)} ms   p95 ${percentile(values, 0.95).toFixed(2).padStart(8)} ms${vs}`);
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as net.AddressInfo).port;
      s.close(() => resolve(port));
    });
  });
}

// The memories, drawn once so each side stores the same ones. The few-notes project holds the
// oldest five, so a search that walks the table by time reaches them last.
interface Memory { id: string; type: string; title: string; body: string; project: string; status: string | null; at: string; superseded: string | null; invalidated: string | null }
const memories: Memory[] = [];
for (let i = 0; i < MEMORIES; i++) {
  const at = new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString();
  const fate = random();
  const task = random() < 1 / 6;
  memories.push({
    id: `bench-${i}`,
    type: task ? 'task' : 'knowledge',
    title: words(4 + Math.floor(random() * 5)),
    body: words(30 + Math.floor(random() * 50)),
    project: i < 5 ? FEW_NOTES : `/work/project-${i % PROJECTS}`,
    status: task ? TASK_STATUSES[Math.floor(random() * TASK_STATUSES.length)] : null,
    at,
    superseded: fate < 0.05 ? `bench-${i + 1}` : null,
    invalidated: fate >= 0.05 && fate < 0.1 ? at : null,
  });
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'memserver-bench-'));
try {
  for (const [n, side] of sides.entries()) {
    side.dbPath = path.join(dir, `memory-${n}.db`);
    side.inProcess = new Map();
    side.overHTTP = new Map();
    const { MemoryStore } = (await import(source(side.serverDir, 'store'))) as { MemoryStore: new (p: string) => Store };
    const t = performance.now();
    const store = new MemoryStore(side.dbPath);
    const insert = store.db.prepare(
      `INSERT INTO entries (id, type, title, body, project, agent, status, created_at, updated_at, superseded_by, invalidated_at)
       VALUES (?, ?, ?, ?, ?, 'bench', ?, ?, ?, ?, ?)`,
    );
    store.transaction(() => {
      for (const m of memories) insert.run(m.id, m.type, m.title, m.body, m.project, m.status, m.at, m.at, m.superseded, m.invalidated);
    });
    console.log(`${side.name}: ${MEMORIES} memories stored by ${side.serverDir} in ${((performance.now() - t) / 1000).toFixed(1)} s`);
    side.store = store;
  }

  // The classes of query: words drawn as text draws them, the commonest words, rare ones, words no
  // memory holds, no words at all; over every project, scoped to one, to one with five notes or to
  // one with none, and with a task status.
  const someProject = () => `/work/project-${Math.floor(random() * PROJECTS)}`;
  const common = () => vocabulary[Math.floor(random() * 10)];
  const rare = () => vocabulary[5000 + Math.floor(random() * 15000)];
  const someStatus = () => TASK_STATUSES[Math.floor(random() * TASK_STATUSES.length)];
  type Query = { query: string; project?: string; status?: string };
  const CLASSES: { name: string; make: () => Query }[] = [
    { name: 'two words, every project', make: () => ({ query: words(2) }) },
    { name: 'two words, one project', make: () => ({ query: words(2), project: someProject() }) },
    { name: 'common words, every project', make: () => ({ query: `${common()} ${common()}` }) },
    { name: 'three common words, every project', make: () => ({ query: `${common()} ${common()} ${common()}` }) },
    { name: 'three common words, one project', make: () => ({ query: `${common()} ${common()} ${common()}`, project: someProject() }) },
    { name: 'common words, status', make: () => ({ query: `${common()} ${common()}`, status: someStatus() }) },
    { name: 'common words, one project', make: () => ({ query: `${common()} ${common()}`, project: someProject() }) },
    { name: 'rare words, one project', make: () => ({ query: `${rare()} ${rare()}`, project: someProject() }) },
    { name: 'no memory holds them', make: () => ({ query: `zzq${Math.floor(random() * 1e6)} xxv${Math.floor(random() * 1e6)}` }) },
    { name: 'project with no notes', make: () => ({ query: words(2), project: '/work/no-notes-here' }) },
    { name: 'common words, project with no notes', make: () => ({ query: `${common()} ${common()}`, project: '/work/no-notes-here' }) },
    { name: 'common word, project, status', make: () => ({ query: common(), project: someProject(), status: someStatus() }) },
    { name: 'no words, one project', make: () => ({ query: '', project: someProject() }) },
    { name: 'no words, project with few notes', make: () => ({ query: '', project: FEW_NOTES }) },
    { name: 'no words, project with no notes', make: () => ({ query: '', project: '/work/no-notes-here' }) },
    { name: 'no words, status', make: () => ({ query: '', status: someStatus() }) },
    { name: 'no words, project and status', make: () => ({ query: '', project: someProject(), status: someStatus() }) },
    { name: 'no words, project with few notes, status', make: () => ({ query: '', project: FEW_NOTES, status: someStatus() }) },
  ];
  const classes = CLASSES.map((c) => ({ name: c.name, queries: Array.from({ length: QUERIES }, c.make) }));

  // In process, query by query, each side in turn.
  // The two sides must find the same memories in the same order, or their times compare nothing.
  let hits = 0;
  let differing = 0;
  for (const c of classes) {
    console.log(`  in process: ${c.name}`);
    for (const side of sides) side.inProcess.set(c.name, []);
    for (const q of c.queries) {
      const answers: string[] = [];
      for (const side of sides) {
        const t = performance.now();
        const found = side.store!.search({ ...q, limit: 10 }) as { id: string }[];
        side.inProcess.get(c.name)!.push(performance.now() - t);
        if (side === sides[0]) hits += found.length;
        answers.push(found.map((f) => f.id).join(' '));
      }
      if (answers.some((a) => a !== answers[0])) differing++;
    }
  }
  if (sides.length > 1) console.log(`results as the reference's in ${classes.length * QUERIES - differing} of ${classes.length * QUERIES} queries`);
  for (const side of sides) side.store!.close();

  const token = 'bench-token-0123456789abcdef';
  for (const [n, side] of sides.entries()) {
    side.port = await freePort();
    const configFile = path.join(dir, `memory-server-${n}.json`);
    fs.writeFileSync(configFile, JSON.stringify({ port: side.port, token, dbPath: side.dbPath }));
    const server = spawn(process.execPath, [source(side.serverDir, 'index')], {
      // A bench cut short leaves no server behind: each stops once this process is gone.
      env: { ...process.env, KESTRUNE_MEMORY_CONFIG: configFile, KESTRUNE_PARENT_PID: String(process.pid) },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    side.server = server;
    await new Promise<void>((resolve, reject) => {
      let out = '';
      server.stdout!.setEncoding('utf8').on('data', (d: string) => {
        out += d;
        if (out.includes('listening on')) resolve();
      });
      server.once('exit', (code) => reject(new Error(`server exited ${code}`)));
    });
  }
  try {
    const jobFile = path.join(dir, 'client-job.json');
    const timesFile = path.join(dir, 'client-times.json');
    fs.writeFileSync(jobFile, JSON.stringify({ token, ports: sides.map((s) => s.port), classes } satisfies ClientJob));
    const client = spawn(process.execPath, [import.meta.filename, '--client', jobFile, timesFile], { stdio: 'inherit' });
    const code = await new Promise<number | null>((resolve) => client.once('exit', resolve));
    if (code !== 0) throw new Error(`the HTTP client exited ${code}`);
    const times = JSON.parse(fs.readFileSync(timesFile, 'utf8')) as number[][][];
    for (const [si, side] of sides.entries()) classes.forEach((c, ci) => side.overHTTP.set(c.name, times[si][ci]));
  } finally {
    for (const side of sides) side.server?.kill('SIGTERM');
  }

  const [mine, reference] = sides;
  const queries = classes.length * QUERIES;
  console.log(`${MEMORIES} memories, ${QUERIES} queries in each of ${classes.length} classes, ${(hits / queries).toFixed(1)} results per query, load ${os.loadavg()[0].toFixed(1)}`);
  let met = true;
  for (const c of classes) {
    console.log(c.name);
    report('memory_search over HTTP', mine.overHTTP.get(c.name)!, reference?.overHTTP.get(c.name));
    report('memory_search in process', mine.inProcess.get(c.name)!, reference?.inProcess.get(c.name));
    met &&= percentile(mine.overHTTP.get(c.name)!, 0.95) < 30;
  }
  const all = [...mine.overHTTP.values()].flat();
  console.log(`all classes over HTTP: median ${median(all).toFixed(2)} ms, p95 ${percentile(all, 0.95).toFixed(2)} ms`);
  console.log(`target (p95 under 30 ms over HTTP in every class): ${met ? 'met' : 'missed'}`);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
