import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { countRows, freePort, readDB, scratchDir, startServer } from './helpers.ts';

test('memories survive a restart and the database is in WAL mode', async () => {
  const dir = scratchDir();
  const first = await startServer({ dir });
  const stored = await first.call('memory_store', { type: 'decision', title: 'Use SQLite', body: 'One file, WAL mode, no server.', project: '/w/p' });
  const task = await first.post('/launch-task', { project: '/w/p', title: 'claude in /w/p', agent: 'claude' });
  assert.equal(await first.stop(), 0);
  assert.match(first.stdout, /SIGTERM; stopping/);

  const second = await startServer({ dir, keepConfig: true });
  try {
    const found = await second.call('memory_search', { query: 'sqlite wal', project: '/w/p' });
    assert.deepEqual(found.results.map((r: any) => r.id), [stored.id]);
    assert.equal((await second.post(`/launch-task/${task.json.id}/close`, { status: 'done' })).status, 200);
    const db = readDB(second.dbPath);
    try {
      assert.equal((db.prepare('PRAGMA journal_mode').get() as any).journal_mode, 'wal');
    } finally {
      db.close();
    }
  } finally {
    await second.stop();
  }
});

test('two servers writing one database at once lose nothing', async () => {
  const dir = scratchDir();
  const dbPath = path.join(dir, 'memory.db');
  const a = await startServer({ dir: scratchDir(), dbPath });
  const b = await startServer({ dir: scratchDir(), dbPath, port: await freePort() });
  try {
    const writes = [];
    for (let i = 0; i < 100; i++) {
      for (const server of [a, b]) {
        writes.push(server.call('memory_store', { type: 'knowledge', title: `note ${i}`, body: `written by port ${server.port} round ${i}`, project: '/w/c', force: true }));
        writes.push(server.post('/session-message', { session_id: `s${server.port}`, pane_id: 'p', agent: 'a', role: 'assistant', content: `line ${i}` }));
      }
    }
    const replies = await Promise.all(writes);
    const ids = replies.filter((r: any) => typeof r.id === 'string').map((r: any) => r.id);
    assert.equal(new Set(ids).size, 200);
    assert.ok(replies.filter((r: any) => r.status !== undefined).every((r: any) => r.status === 200));
    assert.equal(countRows(dbPath, 'entries'), 200);
    assert.equal(countRows(dbPath, 'session_messages'), 200);
    // Each server's index sees the other's writes.
    assert.equal((await a.call('memory_search', { query: `port ${b.port}`, project: '/w/c', limit: 100 })).results.length, 100);
  } finally {
    await Promise.all([a.stop(), b.stop()]);
  }
});

test('the memory graph reader\'s queries read what the server stored', async () => {
  const server = await startServer();
  try {
    const fact = await server.call('memory_store', {
      type: 'knowledge',
      title: 'Parser uses the lexer',
      body: 'The parser pulls tokens lazily.',
      project: '/w/g',
      entities: ['Parser', { name: 'Lexer', kind: 'module' }],
      relations: [{ from: 'Parser', to: 'Lexer', relation: 'uses' }],
    });
    const old = await server.call('memory_store', { type: 'knowledge', title: 'Old', body: 'old text', project: '/w/g', entities: ['Parser'] });
    await server.call('memory_supersede', { id: old.id, body: 'new text' });
    await server.post('/launch-task', { project: '/w/g', title: 'a task', agent: 'claude' });

    const db = readDB(server.dbPath);
    try {
      const entries = db.prepare("SELECT id, type, title, body, project, status, updated_at FROM entries WHERE superseded_by IS NULL AND type != 'task';").all() as any[];
      assert.equal(entries.length, 2);
      assert.ok(entries.every((e) => e.id !== old.id && !Number.isNaN(Date.parse(e.updated_at))));
      const entities = db.prepare('SELECT id, name, kind FROM entities;').all() as any[];
      assert.deepEqual(entities.map((e) => `${e.name}:${e.kind}`).sort(), ['Lexer:module', 'Parser:concept']);
      const edges = db.prepare('SELECT src, dst, relation FROM edges;').all() as any[];
      const byName = new Map(entities.map((e) => [e.id, e.name]));
      assert.deepEqual(edges.map((e) => `${byName.get(e.src)} ${e.relation} ${byName.get(e.dst)}`), ['Parser uses Lexer']);
      const mentions = db.prepare('SELECT entry_id, entity_id FROM mentions;').all() as any[];
      assert.deepEqual(mentions.filter((m) => m.entry_id === fact.id).map((m) => byName.get(m.entity_id)).sort(), ['Lexer', 'Parser']);
    } finally {
      db.close();
    }
  } finally {
    await server.stop();
  }
});
