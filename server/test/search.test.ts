import assert from 'node:assert/strict';
import path from 'node:path';
import { DatabaseSync } from 'node:sqlite';
import { test } from 'node:test';
import { MemoryStore } from '../src/store.ts';
import { scratchDir } from './helpers.ts';

function filled(rows: { title: string; body: string; project: string; superseded?: boolean }[]): MemoryStore {
  const store = new MemoryStore(path.join(scratchDir(), 'memory.db'));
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
  const store = new MemoryStore(path.join(scratchDir(), 'memory.db'));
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
  const store = new MemoryStore(path.join(scratchDir(), 'memory.db'));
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
  const first = new MemoryStore(dbPath);
  const task = first.store({ type: 'task', title: 'ship it', body: 'release steps', project: '/w/p', status: 'active' }, true).entry;
  // As the second schema left it: an index without the status tokens, at version 2.
  first.db.exec(`INSERT INTO entries_fts(entries_fts) VALUES ('delete-all'); PRAGMA user_version = 2`);
  first.close();
  const store = new MemoryStore(dbPath);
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

  const store = new MemoryStore(dbPath);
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
  const again = new MemoryStore(dbPath);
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
