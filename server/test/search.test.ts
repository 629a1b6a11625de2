import assert from 'node:assert/strict';
import path from 'node:path';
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
