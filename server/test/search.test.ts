import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { DatabaseSync } from 'node:sqlite';
import { test } from 'node:test';
import { MemoryStore } from '../src/store.ts';
import { RANK_LIBRARY_UNDER_TEST as RANK, scratchDir } from './helpers.ts';

function filled(rows: { title: string; body: string; project: string; superseded?: boolean }[], rank = RANK): MemoryStore {
  const store = new MemoryStore(path.join(scratchDir(), 'memory.db'), undefined, rank);
  const insert = store.db.prepare(
    `INSERT INTO entries (id, type, title, body, project, agent, status, created_at, updated_at, superseded_by)
     VALUES (?, 'knowledge', ?, ?, ?, 'test', NULL, ?, ?, ?)`,
  );
  store.transaction(() => {
    rows.forEach((r, i) => {
      const at = new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString();
      insert.run(`m-${i}`, r.title, r.body, r.project, at, at, r.superseded ? 'newer' : null);
    });
  });
  return store;
}

test('the filters apply before the ranked candidates are cut, so an old match in a busy index is found', () => {
  // The one live match in /w/mine is older than thousands of matches that the filters drop.
  const rows = [{ title: 'cache warmup', body: 'the cache warmup runs at start', project: '/w/mine' }];
  for (let i = 0; i < 2500; i++) rows.push({ title: 'cache warmup', body: `elsewhere ${i}`, project: '/w/other' });
  for (let i = 0; i < 1500; i++) rows.push({ title: 'cache warmup', body: `old ${i}`, project: '/w/mine', superseded: true } as never);
  const store = filled(rows);
  try {
    const hits = store.search({ query: 'cache warmup', project: '/w/mine', limit: 10 });
    assert.deepEqual(hits.map((h) => h.id), ['m-0']);
    assert.equal(store.search({ query: 'cache warmup', limit: 100 }).length, 100);
  } finally {
    store.close();
  }
});

test('matches are ranked by bm25 with titles first, each with a snippet of its body', () => {
  const store = filled([
    { title: 'scheduler cooldown', body: 'how the scheduler waits between runs', project: '/w/p' },
    { title: 'notes', body: 'the scheduler cooldown is thirty seconds', project: '/w/p' },
    { title: 'unrelated', body: 'nothing to see', project: '/w/p' },
  ]);
  try {
    const hits = store.search({ query: 'scheduler cooldown', project: '/w/p', limit: 10 });
    assert.deepEqual(hits.map((h) => h.id), ['m-0', 'm-1']);
    assert.match(hits[1].snippet, /\[scheduler\] \[cooldown\]/);
    assert.deepEqual(Object.keys(hits[0]), ['id', 'type', 'title', 'snippet', 'project', 'status', 'updated_at']);
    // No memory holds both words: those holding either are ranked.
    assert.deepEqual(store.search({ query: 'cooldown zebra', project: '/w/p', limit: 10 }).map((h) => h.id).sort(), ['m-0', 'm-1']);
  } finally {
    store.close();
  }
});

test('the filters follow a memory through supersede, invalidate, a moved project and a changed type', () => {
  const store = new MemoryStore(path.join(scratchDir(), 'memory.db'), undefined, RANK);
  try {
    const project = '/w/ünïcode folder/x';
    const a = store.store({ type: 'knowledge', title: 'queue backoff', body: 'retries back off', project }, true).entry;
    const b = store.store({ type: 'rule', title: 'queue backoff rule', body: 'never retry forever', project }, true).entry;
    const c = store.store({ type: 'knowledge', title: 'queue backoff', body: 'elsewhere', project: '/w/other' }, true).entry;
    const ids = (o: { project?: string; type?: string; includeSuperseded?: boolean }) =>
      store.search({ query: 'queue backoff', limit: 10, ...o }).map((h) => h.id).sort();
    assert.deepEqual(ids({ project }), [a.id, b.id].sort());
    assert.deepEqual(ids({ project, type: 'rule' }), [b.id]);
    assert.deepEqual(ids({ project: '/w/none' }), []);

    const { entry: a2 } = store.supersede(a.id, { body: 'retries back off twice as long' });
    store.invalidate(b.id, 'wrong');
    store.db.prepare('UPDATE entries SET type = ? WHERE id = ?').run('rule', c.id);
    assert.deepEqual(ids({ project }), [a2.id]);
    assert.deepEqual(ids({ project, includeSuperseded: true }), [a.id, a2.id, b.id].sort());
    assert.deepEqual(ids({ type: 'rule' }), [c.id]);

    store.relocate('/w/other', '/w/moved');
    assert.deepEqual(ids({ project: '/w/other' }), []);
    assert.deepEqual(ids({ project: '/w/moved' }), [c.id]);
    // The scope's tokens are not words of the memories.
    assert.deepEqual(store.search({ query: 'gone0', limit: 10 }), []);
  } finally {
    store.close();
  }
});

test('status, project and type filters hold with words and without, through a task\'s changes of status', () => {
  const store = new MemoryStore(path.join(scratchDir(), 'memory.db'), undefined, RANK);
  try {
    const project = '/w/p';
    const task = store.store({ type: 'task', title: 'port the parser', body: 'parser work', project, status: 'active', pane_id: 'pane-1' }, true).entry;
    const done = store.store({ type: 'task', title: 'parser tests', body: 'parser work', project, status: 'done' }, true).entry;
    const note = store.store({ type: 'knowledge', title: 'parser notes', body: 'parser work', project }, true).entry;
    store.store({ type: 'task', title: 'parser elsewhere', body: 'parser work', project: '/w/q', status: 'active' }, true);
    const ids = (o: { query: string; status?: string; type?: string; project?: string }) =>
      store.search({ project, limit: 10, ...o }).map((h) => h.id).sort();
    const cases: [string, { query: string; status?: string; type?: string; project?: string }, string[]][] = [
      ['words and a status', { query: 'parser', status: 'active' }, [task.id]],
      ['no words and a status', { query: '', status: 'done' }, [done.id]],
      ['no words and a type', { query: '', type: 'knowledge' }, [note.id]],
      ['no words, the project only', { query: '' }, [task.id, done.id, note.id].sort()],
      ['no words, a project with none', { query: '', project: '/w/none' }, []],
      ['a status nobody has', { query: 'parser', status: 'failed' }, []],
    ];
    for (const [name, o, want] of cases) assert.deepEqual(ids(o), want, name);

    store.setPaneStatus('pane-1', 'blocked', 'waiting', null);
    assert.deepEqual(ids({ query: 'parser', status: 'blocked' }), [task.id]);
    assert.deepEqual(ids({ query: 'parser', status: 'active' }), []);
    store.closeTask(task.id, 'done', { summary: null, pane_name: null, tab_id: null });
    assert.deepEqual(ids({ query: 'parser', status: 'done' }), [task.id, done.id].sort());
    // Newest first without words.
    assert.deepEqual(store.search({ query: '', project, limit: 1 }).map((h) => h.id), [task.id]);
  } finally {
    store.close();
  }
});

test('a database of the second schema gets the status into its text index', () => {
  const dbPath = path.join(scratchDir(), 'memory.db');
  const first = new MemoryStore(dbPath, undefined, RANK);
  const task = first.store({ type: 'task', title: 'ship it', body: 'release steps', project: '/w/p', status: 'active' }, true).entry;
  // As the second schema left it: an index without the status tokens, at version 2.
  first.db.exec(`INSERT INTO entries_fts(entries_fts) VALUES ('delete-all'); PRAGMA user_version = 2`);
  first.close();
  const store = new MemoryStore(dbPath, undefined, RANK);
  try {
    assert.deepEqual(store.search({ query: 'release', status: 'active', limit: 10 }).map((h) => h.id), [task.id]);
    assert.equal(Number(store.db.prepare('PRAGMA user_version').get()!.user_version), 3);
  } finally {
    store.close();
  }
});

test('a database of the first schema gets the scoped text index and keeps its memories', () => {
  const dbPath = path.join(scratchDir(), 'memory.db');
  const old = new DatabaseSync(dbPath);
  old.exec(`
    CREATE TABLE entries (seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, type TEXT NOT NULL, title TEXT NOT NULL,
      body TEXT NOT NULL DEFAULT '', project TEXT, agent TEXT, status TEXT, tags TEXT NOT NULL DEFAULT '[]', summary TEXT,
      pane_id TEXT, pane_name TEXT, tab_id TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, superseded_by TEXT,
      invalidated_at TEXT, invalid_reason TEXT, access_count INTEGER NOT NULL DEFAULT 0);
    CREATE VIRTUAL TABLE entries_fts USING fts5(
      title, body, content='entries', content_rowid='seq', tokenize='porter unicode61 remove_diacritics 2');
    CREATE TRIGGER entries_fts_insert AFTER INSERT ON entries BEGIN
      INSERT INTO entries_fts(rowid, title, body) VALUES (new.seq, new.title, new.body);
    END;
    CREATE TRIGGER entries_fts_update AFTER UPDATE OF title, body ON entries BEGIN
      INSERT INTO entries_fts(entries_fts, rowid, title, body) VALUES ('delete', old.seq, old.title, old.body);
      INSERT INTO entries_fts(rowid, title, body) VALUES (new.seq, new.title, new.body);
    END;
    INSERT INTO entries_fts(entries_fts, rank) VALUES ('rank', 'bm25(4.0, 1.0)');
    PRAGMA user_version = 1;`);
  const insert = old.prepare(
    `INSERT INTO entries (id, type, title, body, project, created_at, updated_at, superseded_by) VALUES (?, 'knowledge', ?, ?, ?, 't', 't', ?)`,
  );
  insert.run('live', 'deploy steps', 'run make deploy', '/w/p', null);
  insert.run('old', 'deploy steps', 'run make deploy-old', '/w/p', 'live');
  insert.run('there', 'deploy steps', 'elsewhere', '/w/q', null);
  old.close();

  const store = new MemoryStore(dbPath, undefined, RANK);
  try {
    assert.equal(store.count('entries'), 3);
    assert.deepEqual(store.search({ query: 'deploy', project: '/w/p', limit: 10 }).map((h) => h.id), ['live']);
    assert.match(store.search({ query: 'deploy', project: '/w/p', limit: 10 })[0].snippet, /\[deploy\]/);
    const gone = store.db.prepare(`SELECT rowid FROM entries_fts WHERE entries_fts MATCH 'scope : "gone0"'`).all();
    assert.equal(gone.length, 1);
    assert.equal(Number(store.db.prepare('PRAGMA user_version').get()!.user_version), 3);
    // Stored after the change, through the new triggers.
    store.store({ type: 'knowledge', title: 'deploy steps', body: 'new one', project: '/w/q' }, true);
    assert.equal(store.search({ query: 'deploy', project: '/w/q', limit: 10 }).length, 2);
  } finally {
    store.close();
  }
  // Opening it again changes nothing.
  const again = new MemoryStore(dbPath, undefined, RANK);
  try {
    assert.equal(again.search({ query: 'deploy', limit: 10 }).length, 3);
  } finally {
    again.close();
  }
});

test('a search with no words reads the index of its filters, never a walk of every task of a status', () => {
  const store = filled([{ title: 'a', body: 'b', project: '/w/p' }]);
  try {
    const plan = (sql: string) =>
      (store.db.prepare(`EXPLAIN QUERY PLAN ${sql}`).all('/w/p', 'done') as { detail: string }[]).map((r) => r.detail).join('; ');
    // The statement search() makes for a project and a status.
    const detail = plan(
      `SELECT e.id FROM entries e WHERE e.superseded_by IS NULL AND e.invalidated_at IS NULL AND e.project = ? AND e.status = ?
        ORDER BY e.updated_at DESC, e.seq DESC LIMIT 10`,
    );
    assert.match(detail, /entries_by_project_status/);
    assert.doesNotMatch(detail, /TEMP B-TREE/);
  } finally {
    store.close();
  }
});

test('the loaded ranking gives bm25\'s scores, counts afresh once the table has changed, and loads nothing more', (t) => {
  if (!RANK) return t.skip('KESTRUNE_TEST_RANK_LIBRARY names no built ranking library');
  // Word k is in every (k + 3)th row, repeated up to four times in the body: each word has a
  // weight of its own. Two projects, some memories superseded.
  const vocabulary = ['lattice', 'beacon', 'harbor', 'quill', 'ember', 'orbit', 'saffron', 'tundra', 'vessel', 'zephyr'];
  const rows: { title: string; body: string; project: string; superseded?: boolean }[] = [];
  for (let i = 0; i < 400; i++) {
    const held = vocabulary.filter((_, k) => i % (k + 3) === 0);
    rows.push({
      title: ['note', ...held.slice(0, 2)].join(' '),
      body: ['filler', ...held.flatMap((w) => Array(1 + (i % 4)).fill(w))].join(' '),
      project: i % 3 ? '/w/a' : '/w/b',
      superseded: i % 17 === 0,
    });
  }
  const store = filled(rows);
  const plain = filled(rows, null);
  const query = (q: { query: string; project?: string }) => store.search({ ...q, limit: 100 }).map((h) => h.id);
  const cases = [
    { query: 'lattice' }, { query: 'lattice beacon' }, { query: 'zephyr vessel', project: '/w/b' },
    { query: 'harbor harbor quill' }, { query: 'saffron missingword' }, { query: 'tundra_ember' }, { query: 'Orbit EMBER', project: '/w/a' },
  ];
  const scores = (db: DatabaseSync, match: string, words: string) =>
    db.prepare(`SELECT rowid, bm25(entries_fts, 4.0, 1.0, 0.0) AS a, kestrune_bm25(entries_fts, ?2, 4.0, 1.0, 0.0) AS b
                  FROM entries_fts WHERE entries_fts MATCH ?1`).all(match, words) as { a: number; b: number }[];
  const same = (db: DatabaseSync) => {
    for (const [match, words] of [['"lattice" OR "beacon"', 'lattice beacon'], ['(("harbor" OR "quill") AND scope : "gone0")', 'harbor quill']]) {
      const rows = scores(db, match, words);
      assert.ok(rows.length > 0, match);
      for (const r of rows) assert.ok(Math.abs(r.a - r.b) <= 1e-9 * Math.abs(r.a), `${match}: ${r.a} vs ${r.b}`);
    }
  };
  try {
    for (const c of cases) assert.deepEqual(query(c), plain.search({ ...c, limit: 100 }).map((h) => h.id), JSON.stringify(c));
    same(store.db);
    // More changes than a hundredth of the rows: every count is taken again.
    const insert = store.db.prepare(`INSERT INTO entries (id, type, title, body, project, agent, created_at, updated_at)
                                     VALUES (?, 'knowledge', 'lattice beacon', 'beacon beacon', '/w/a', 'test', ?, ?)`);
    for (let i = 0; i < 6; i++) insert.run(`late-${i}`, '2027-01-01T00:00:00Z', '2027-01-01T00:00:00Z');
    same(store.db);
    assert.throws(() => store.db.exec(`SELECT load_extension('${RANK}')`), /not authorized/);
  } finally {
    store.close();
    plain.close();
  }
});

test('a ranking library that is missing or will not load leaves searches ranked by bm25', () => {
  const dir = scratchDir();
  const broken = path.join(dir, 'broken.so');
  fs.writeFileSync(broken, 'not a library');
  for (const library of [path.join(dir, 'missing.so'), broken]) {
    const store = new MemoryStore(path.join(dir, `${path.basename(library)}.db`), undefined, library);
    try {
      store.store({ type: 'knowledge', title: 'queue backoff', body: 'retries back off', project: '/w/p' }, true);
      assert.equal(store.search({ query: 'backoff', limit: 5 }).length, 1, library);
      assert.throws(() => store.db.exec(`SELECT load_extension('${broken}')`), /not authorized/);
    } finally {
      store.close();
    }
  }
});
