import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { MemoryStore } from '../src/store.ts';
import { scratchDir } from './helpers.ts';

function message(content: string, agent = 'claude') {
  return { session_id: 's', pane_id: 'p', agent, role: 'assistant', content, project: '/w', pane_name: null, tab_id: null };
}

function contents(store: MemoryStore): string[] {
  return (store.db.prepare('SELECT content FROM session_messages ORDER BY seq').all() as { content: string }[]).map((r) => r.content);
}

test('transcripts stay within their size limit, the oldest lines going first', () => {
  const store = new MemoryStore(path.join(scratchDir(), 'memory.db'), { days: 30, characters: 1000 });
  try {
    for (let i = 0; i < 40; i++) store.addSessionMessage(message(String(i).padStart(3, '0') + 'x'.repeat(97)));
    const kept = contents(store);
    const total = kept.reduce((n, c) => n + c.length, 0);
    assert.ok(total <= 1000, `kept ${total} characters`);
    assert.ok(kept.length >= 9, `kept only ${kept.length} lines`);
    assert.ok(kept.at(-1)!.startsWith('039'));
    assert.ok(kept[0] > '020', `an old line survived: ${kept[0].slice(0, 3)}`);
  } finally {
    store.close();
  }
});

test('lines past the age limit and shell output an earlier version kept go when the store opens', () => {
  const dbPath = path.join(scratchDir(), 'memory.db');
  const first = new MemoryStore(dbPath);
  first.addSessionMessage(message('recent line'));
  const insert = first.db.prepare(
    `INSERT INTO session_messages (session_id, pane_id, agent, role, content, created_at) VALUES ('s', 'p', ?, 'assistant', ?, ?)`,
  );
  insert.run('claude', 'forty days old', new Date(Date.now() - 40 * 86_400_000).toISOString());
  insert.run('terminal', 'export API_TOKEN=hunter2', new Date().toISOString());
  first.close();

  const again = new MemoryStore(dbPath);
  try {
    assert.deepEqual(contents(again), ['recent line']);
    assert.equal(again.searchSessions({ query: 'hunter2' }).length, 0);
  } finally {
    again.close();
  }
});
