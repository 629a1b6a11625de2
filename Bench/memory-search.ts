// Search latency of the memory server with 100,000 memories (one in ten superseded or
// invalidated), for each class of query: memory_search through the real server over HTTP, the
// same search in process, beside it in the same run the search with the filters after the match
// (as it was) and the one that ranked every match (before that), and a plain LIKE scan.
//
//   build/Resources/node Bench/memory-search.ts [memories] [queries per class]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { MemoryStore } from '../server/src/store.ts';

const MEMORIES = Number(process.argv[2] ?? 100_000);
const QUERIES = Number(process.argv[3] ?? 60);
const PROJECTS = 20;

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
  const vs = reference ? `   (${(percentile(values, 0.95) / percentile(reference, 0.95)).toFixed(2)}x its p95)` : '';
  console.log(`  ${name.padEnd(38)} median ${median(values).toFixed(2).padStart(8)} ms   p95 ${percentile(values, 0.95).toFixed(2).padStart(8)} ms${vs}`);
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

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'memserver-bench-'));
const dbPath = path.join(dir, 'memory.db');
try {
  console.log(`filling ${MEMORIES} memories into ${dbPath}`);
  let t = performance.now();
  const store = new MemoryStore(dbPath);
  const insert = store.db.prepare(
    `INSERT INTO entries (id, type, title, body, project, agent, status, created_at, updated_at, superseded_by, invalidated_at)
     VALUES (?, 'knowledge', ?, ?, ?, 'bench', NULL, ?, ?, ?, ?)`,
  );
  store.transaction(() => {
    for (let i = 0; i < MEMORIES; i++) {
      const at = new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString();
      const fate = random();
      insert.run(`bench-${i}`, words(4 + Math.floor(random() * 5)), words(30 + Math.floor(random() * 50)), `/work/project-${i % PROJECTS}`, at, at,
        fate < 0.05 ? `bench-${i + 1}` : null, fate >= 0.05 && fate < 0.1 ? at : null);
      if ((i + 1) % 20_000 === 0) console.log(`  ${i + 1}`);
    }
  });
  console.log(`filled in ${((performance.now() - t) / 1000).toFixed(1)} s`);

  // The classes of query: words drawn as text draws them, the commonest words, rare ones, words no
  // memory holds, each over every project, scoped to one, or scoped to a project with no notes.
  const someProject = () => `/work/project-${Math.floor(random() * PROJECTS)}`;
  const common = () => vocabulary[Math.floor(random() * 10)];
  const rare = () => vocabulary[5000 + Math.floor(random() * 15000)];
  const CLASSES: { name: string; make: () => { query: string; project?: string } }[] = [
    { name: 'two words, every project', make: () => ({ query: words(2) }) },
    { name: 'two words, one project', make: () => ({ query: words(2), project: someProject() }) },
    { name: 'common words, every project', make: () => ({ query: `${common()} ${common()}` }) },
    { name: 'common words, one project', make: () => ({ query: `${common()} ${common()}`, project: someProject() }) },
    { name: 'rare words, one project', make: () => ({ query: `${rare()} ${rare()}`, project: someProject() }) },
    { name: 'no memory holds them', make: () => ({ query: `zzq${Math.floor(random() * 1e6)} xxv${Math.floor(random() * 1e6)}` }) },
    { name: 'project with no notes', make: () => ({ query: words(2), project: '/work/no-notes-here' }) },
    { name: 'common words, project with no notes', make: () => ({ query: `${common()} ${common()}`, project: '/work/no-notes-here' }) },
  ];
  const classes = CLASSES.map((c) => ({ name: c.name, queries: Array.from({ length: QUERIES }, c.make) }));
  const queries = classes.flatMap((c) => c.queries);

  // The LIKE scan a server without a text index would do: every word somewhere in title or body.
  // Newest first, it stops after ten matches (quick for common words, a whole scan for rare ones);
  // counting every match always reads the whole table.
  const like = (q: { query: string; project?: string }, all: boolean) => {
    const terms = q.query.split(' ');
    const where = terms.map(() => '(title LIKE ? OR body LIKE ?)').join(' AND ');
    const params = terms.flatMap((w) => [`%${w}%`, `%${w}%`]);
    const filter = `${where} AND superseded_by IS NULL AND invalidated_at IS NULL AND (? IS NULL OR project = ?)`;
    const sql = all
      ? `SELECT count(*) AS n FROM entries WHERE ${filter}`
      : `SELECT id, type, title, substr(body, 1, 200) AS snippet, project, status, updated_at FROM entries
          WHERE ${filter} ORDER BY updated_at DESC LIMIT 10`;
    return store.db.prepare(sql).all(...params, q.project ?? null, q.project ?? null);
  };

  // The search as it was: the newest 300 matches that pass the filters, checked on the joined
  // rows after the match; and before that, every match scored by bm25.
  const ftsWords = (q: string, joiner: string) => `{title body} : (${q.split(' ').map((w) => `"${w}"`).join(` ${joiner} `)})`;
  const filtersAfter = store.db.prepare(
    `SELECT id FROM (
       SELECT e.seq, e.id, bm25(entries_fts, 4.0, 1.0, 0.0) AS score FROM entries_fts JOIN entries e ON e.seq = entries_fts.rowid
        WHERE entries_fts MATCH ?1 AND e.superseded_by IS NULL AND e.invalidated_at IS NULL AND (?2 IS NULL OR e.project = ?2)
        ORDER BY entries_fts.rowid DESC LIMIT 300)
      ORDER BY score, seq DESC LIMIT 10`,
  );
  const asItWas = (q: { query: string; project?: string }) => {
    let rows = filtersAfter.all(ftsWords(q.query, 'AND'), q.project ?? null);
    if (rows.length === 0) rows = filtersAfter.all(ftsWords(q.query, 'OR'), q.project ?? null);
    return rows;
  };
  const everyMatch = store.db.prepare(
    `SELECT e.id, snippet(entries_fts, 1, '[', ']', '…', 16) AS snippet FROM entries_fts JOIN entries e ON e.seq = entries_fts.rowid
      WHERE entries_fts MATCH ? AND e.superseded_by IS NULL AND e.invalidated_at IS NULL AND (? IS NULL OR e.project = ?)
      ORDER BY entries_fts.rank LIMIT 10`,
  );

  const inProcess = new Map<string, number[]>();
  const previous = new Map<string, number[]>();
  const rankedAll: number[] = [];
  const likeScan: number[] = [];
  const likeFull: number[] = [];
  let hits = 0;
  // In turn, query by query: this search, then the one as it was.
  for (const c of classes) {
    inProcess.set(c.name, []);
    previous.set(c.name, []);
    for (const q of c.queries) {
      t = performance.now();
      hits += store.search({ query: q.query, project: q.project, limit: 10 }).length;
      inProcess.get(c.name)!.push(performance.now() - t);
      t = performance.now();
      asItWas(q);
      previous.get(c.name)!.push(performance.now() - t);
    }
  }
  for (const q of classes[0].queries.concat(classes[1].queries)) {
    t = performance.now();
    everyMatch.all(ftsWords(q.query, 'AND'), q.project ?? null, q.project ?? null);
    rankedAll.push(performance.now() - t);
  }
  for (const q of classes[0].queries.concat(classes[1].queries).slice(0, 100)) {
    t = performance.now();
    like(q, false);
    likeScan.push(performance.now() - t);
    t = performance.now();
    like(q, true);
    likeFull.push(performance.now() - t);
  }
  store.close();

  const port = await freePort();
  const token = 'bench-token-0123456789abcdef';
  const configFile = path.join(dir, 'memory-server.json');
  fs.writeFileSync(configFile, JSON.stringify({ port, token, dbPath }));
  const script = path.resolve(import.meta.dirname, '..', 'server', 'src', 'index.ts');
  const server = spawn(process.execPath, [script], { env: { ...process.env, KESTRUNE_MEMORY_CONFIG: configFile }, stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise<void>((resolve, reject) => {
    let out = '';
    server.stdout!.setEncoding('utf8').on('data', (d: string) => {
      out += d;
      if (out.includes('listening on')) resolve();
    });
    server.once('exit', (code) => reject(new Error(`server exited ${code}`)));
  });

  const overHTTP = new Map<string, number[]>();
  try {
    let id = 0;
    for (const c of classes) {
      overHTTP.set(c.name, []);
      for (const q of c.queries) {
        const body = JSON.stringify({ jsonrpc: '2.0', id: ++id, method: 'tools/call', params: { name: 'memory_search', arguments: { query: q.query, project: q.project, limit: 10 } } });
        t = performance.now();
        const res = await fetch(`http://127.0.0.1:${port}/mcp`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
          body,
        });
        const reply = await res.json();
        overHTTP.get(c.name)!.push(performance.now() - t);
        if (res.status !== 200 || reply.result?.isError) throw new Error(`memory_search failed: ${JSON.stringify(reply)}`);
      }
    }
  } finally {
    server.kill('SIGTERM');
  }

  console.log(`${MEMORIES} memories, ${QUERIES} queries in each of ${classes.length} classes, ${(hits / queries.length).toFixed(1)} results per query`);
  let met = true;
  for (const c of classes) {
    console.log(c.name);
    report('memory_search over HTTP', overHTTP.get(c.name)!);
    report('memory_search in process', inProcess.get(c.name)!, previous.get(c.name)!);
    report('filters after the match (as it was)', previous.get(c.name)!);
    met &&= percentile(overHTTP.get(c.name)!, 0.95) < 30;
  }
  console.log('two words, every or one project:');
  report('every match ranked, in process', rankedAll);
  report(`LIKE scan, newest 10 (${likeScan.length} queries)`, likeScan);
  report(`LIKE scan, all matches (${likeFull.length} queries)`, likeFull);
  const all = [...overHTTP.values()].flat();
  console.log(`all classes over HTTP: median ${median(all).toFixed(2)} ms, p95 ${percentile(all, 0.95).toFixed(2)} ms`);
  console.log(`target (p95 under 30 ms over HTTP in every class): ${met ? 'met' : 'missed'}`);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
