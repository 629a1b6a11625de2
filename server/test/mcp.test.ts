import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { countRows, memoryIDFromReply, startServer } from './helpers.ts';
import type { ServerProcess } from './helpers.ts';

describe('MCP endpoint', () => {
  let server: ServerProcess;
  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await server.stop();
  });

  test('a tools/call without initialize stores a memory that memory_search finds', async () => {
    // The context indexer's request, exactly: one tools/call, no session.
    const reply = await server.post('/mcp', {
      jsonrpc: '2.0',
      id: 1,
      method: 'tools/call',
      params: {
        name: 'memory_store',
        arguments: { type: 'knowledge', title: 'Design notes [1/2]', body: 'The scheduler ticks every thirty seconds with a cooldown.', project: '/w/idx', force: true, agent: 'kestrune' },
      },
    });
    assert.equal(reply.status, 200);
    assert.match(reply.headers.get('content-type') ?? '', /^application\/json/);
    const id = memoryIDFromReply(reply.text);
    assert.ok(id);

    const found = await server.call('memory_search', { query: 'scheduler cooldown', project: '/w/idx' });
    assert.deepEqual(found.results.map((r: any) => r.id), [id]);
    assert.equal(found.results[0].title, 'Design notes [1/2]');
    // Words match in other forms, and a query with no word in common falls back to any word.
    assert.equal((await server.call('memory_search', { query: 'ticking schedulers', project: '/w/idx' })).results.length, 1);
    assert.equal((await server.call('memory_search', { query: 'cooldown zebra', project: '/w/idx' })).results.length, 1);
    assert.equal((await server.call('memory_search', { query: 'scheduler', project: '/w/elsewhere' })).results.length, 0);

    const got = await server.call('memory_get', { id });
    assert.equal(got.memories[0].body, 'The scheduler ticks every thirty seconds with a cooldown.');
    assert.equal(got.memories[0].agent, 'kestrune');
  });

  test('a request from a page that is not on a loopback origin is refused before anything is stored', async () => {
    const store = (title: string) => ({
      jsonrpc: '2.0',
      id: 1,
      method: 'tools/call',
      params: { name: 'memory_store', arguments: { type: 'knowledge', title, body: `origin check ${title}`, project: '/w/origin', force: true } },
    });
    const before = countRows(server.dbPath, 'entries');
    const refused = [
      'http://evil.example',
      'http://127.0.0.1.evil.example:8080',
      'http://localhost.evil.example',
      'http://127.0.0.2:3000',
      'https://evil.example',
      'http://localhost:3000/path',
      'http://localhost:99999',
      'http://user@localhost:3000',
      'null',
      '',
    ];
    for (const origin of refused) {
      for (const auth of [undefined, null]) {
        const reply = await server.post('/mcp', store(origin), { auth, headers: { Origin: origin } });
        assert.equal(reply.status, 403, `Origin "${origin}", token ${auth === undefined ? 'sent' : 'absent'}`);
        assert.deepEqual(reply.json, { error: 'origin not allowed' });
      }
    }
    assert.equal(countRows(server.dbPath, 'entries'), before);

    const allowed = ['http://127.0.0.1:5173', 'http://localhost:3000', 'http://[::1]:8080', 'http://LOCALHOST:1', 'http://localhost'];
    for (const origin of allowed) {
      const reply = await server.post('/mcp', store(origin), { headers: { Origin: origin } });
      assert.equal(reply.status, 200, `Origin "${origin}": ${reply.text}`);
      assert.ok(memoryIDFromReply(reply.text), origin);
    }
    // A loopback origin still needs the token.
    assert.equal((await server.post('/mcp', store('no token'), { auth: null, headers: { Origin: 'http://localhost:3000' } })).status, 401);
    assert.equal(countRows(server.dbPath, 'entries'), before + allowed.length);
  });

  test('initialize, tools/list and notifications follow the protocol', async () => {
    const init = await server.rpc('initialize', { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'kestrune-workflow-runner', version: '1' } });
    assert.equal(init.json.result.protocolVersion, '2024-11-05');
    assert.ok(init.json.result.capabilities.tools);
    const unknownVersion = await server.rpc('initialize', { protocolVersion: '1999-01-01' });
    assert.equal(typeof unknownVersion.json.result.protocolVersion, 'string');

    const list = await server.rpc('tools/list', {});
    const names = list.json.result.tools.map((t: any) => t.name);
    for (const name of ['memory_bootstrap', 'memory_store', 'memory_search', 'memory_get', 'memory_resolve', 'memory_supersede', 'memory_invalidate', 'memory_profile', 'memory_maintenance', 'memory_relocate', 'session_search']) {
      assert.ok(names.includes(name), name);
    }
    for (const tool of list.json.result.tools) assert.equal(tool.inputSchema.type, 'object', tool.name);

    const note = await server.post('/mcp', { jsonrpc: '2.0', method: 'notifications/initialized' });
    assert.equal(note.status, 202);
    assert.equal(note.text, '');
  });

  test('protocol and argument errors are reported, not stored', async () => {
    const entries = countRows(server.dbPath, 'entries');
    const cases: [unknown, number, number][] = [
      ['{"jsonrpc": "2.0", "id": 1, "method": ', 400, -32700],
      [[{ jsonrpc: '2.0', id: 1, method: 'ping' }], 400, -32600],
      [{ id: 1, method: 'ping' }, 400, -32600],
      [{ jsonrpc: '2.0', id: 1, method: 'resources/list' }, 200, -32601],
      [{ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'memory_drop' } }, 200, -32602],
      [{ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'memory_store', arguments: [1] } }, 200, -32602],
    ];
    for (const [body, status, code] of cases) {
      const reply = await server.post('/mcp', typeof body === 'string' ? body : JSON.stringify(body), { raw: true });
      assert.equal(reply.status, status, JSON.stringify(body));
      assert.equal(reply.json.error.code, code, JSON.stringify(body));
    }
    assert.match(await server.callError('memory_store', { type: 'knowledge', title: 'no body' }), /"body"|required/);
    assert.match(await server.callError('memory_store', { type: 'knowledge', title: 't', body: 'b', force: 'yes' }), /"force"/);
    assert.match(await server.callError('memory_store', { type: 7, title: 't', body: 'b' }), /"type"/);
    assert.match(await server.callError('memory_get', { id: 'no-such-id' }), /no memory/);
    assert.match(await server.callError('memory_supersede', { id: 'no-such-id', status: 'done' }), /no memory/);
    assert.equal(countRows(server.dbPath, 'entries'), entries);
    assert.equal((await server.rpc('ping')).json.result !== undefined, true);
  });

  test('text from clients never changes the SQL or the search syntax', async () => {
    const hostile = `x'); DROP TABLE entries; -- "quoted" NEAR(a b) title:* OR AND ^`;
    const stored = await server.call('memory_store', { type: 'knowledge', title: hostile, body: hostile, project: `/w/it's "odd"` });
    for (const query of [hostile, '"', '*', ')', '-x', 'NOT', 'a OR', 'title:foo', "' OR 1=1 --", '\u0000', 'ünïcödé 東京']) {
      const reply = await server.call('memory_search', { query, project: `/w/it's "odd"` });
      assert.ok(Array.isArray(reply.results), query);
    }
    const found = await server.call('memory_search', { query: 'DROP TABLE quoted', project: `/w/it's "odd"` });
    assert.deepEqual(found.results.map((r: any) => r.id), [stored.id]);
    assert.equal((await server.call('memory_get', { id: stored.id })).memories[0].title, hostile);
    assert.ok(countRows(server.dbPath, 'entries') > 0);
  });

  test('identical memories are kept once unless forced; conflicts go to review and resolve', async () => {
    const project = '/w/review';
    const first = await server.call('memory_store', { type: 'gotcha', title: 'Port of the dev server', body: 'It listens on 3000.', project });
    const again = await server.call('memory_store', { type: 'gotcha', title: 'Port of the dev server', body: 'It  listens on 3000.', project });
    assert.equal(again.id, first.id);
    assert.equal(again.deduplicated, true);
    const forced = await server.call('memory_store', { type: 'gotcha', title: 'Port of the dev server', body: 'It listens on 3000.', project, force: true });
    assert.notEqual(forced.id, first.id);
    const changed = await server.call('memory_store', { type: 'gotcha', title: 'Port of the dev server', body: 'It listens on 8080 now.', project });
    // Each session's task stands alone, however alike.
    const task = { type: 'task', title: 'Session', body: 'short body', project };
    assert.notEqual((await server.call('memory_store', task)).id, (await server.call('memory_store', task)).id);

    const m = await server.call('memory_maintenance', { project });
    const kinds = m.reviewQueue.map((i: any) => i.kind).sort();
    assert.deepEqual(kinds, ['conflict', 'duplicate']);
    for (const bucket of ['reviewQueue', 'promotionCandidates', 'underperformingRules', 'failureCandidates', 'staleTasks']) {
      assert.ok(Array.isArray(m[bucket]), bucket);
    }
    assert.ok(m.reviewQueue.every((i: any) => typeof i.instructions === 'string' && i.instructions.length > 0));

    const duplicate = m.reviewQueue.find((i: any) => i.kind === 'duplicate');
    const merged = await server.call('memory_resolve', { item_id: duplicate.item_id, action: 'update' });
    assert.deepEqual(merged.changed, [first.id]);
    const conflict = (await server.call('memory_maintenance', { project })).reviewQueue.find((i: any) => i.kind === 'conflict');
    assert.equal(conflict.b_id, changed.id);
    const resolved = await server.call('memory_resolve', { item_id: conflict.item_id, action: 'invalidate' });
    assert.equal(resolved.kept, changed.id);
    assert.match(await server.callError('memory_resolve', { item_id: conflict.item_id, action: 'noop' }), /already resolved/);

    const live = await server.call('memory_search', { query: 'dev server port', project });
    assert.deepEqual(live.results.map((r: any) => r.id), [changed.id]);
    assert.equal((await server.call('memory_maintenance', { project })).reviewQueue.length, 0);
  });

  test('supersede replaces a memory, closes an agent\'s task, and launch-task close follows it', async () => {
    const project = '/w/tasks';
    const task = await server.call('memory_store', { type: 'task', title: 'Refactor the lexer', body: 'session', project, agent: 'codex' });
    assert.equal(task.status, 'active');
    let boot = await server.call('memory_bootstrap', { project });
    assert.deepEqual(boot.tasks.active.map((t: any) => t.id), [task.id]);

    const done = await server.call('memory_supersede', { id: task.id, status: 'done' });
    assert.equal(done.supersedes, task.id);
    boot = await server.call('memory_bootstrap', { project });
    assert.equal(boot.tasks.active.length, 0);
    assert.match(await server.callError('memory_supersede', { id: task.id, status: 'done' }), /already superseded/);
    const old = (await server.call('memory_get', { id: task.id })).memories[0];
    assert.equal(old.superseded_by, done.id);

    // The application still knows the pane's task by its first id.
    const launched = await server.post('/launch-task', { project, title: 'claude in /w/tasks', agent: 'claude' });
    const renamed = await server.call('memory_supersede', { id: launched.json.id, title: 'claude: lexer tests' });
    const closed = await server.post(`/launch-task/${launched.json.id}/close`, { status: 'done', title: 't', body: 'Finished in Kestrune', summary: 'Finished in Kestrune' });
    assert.equal(closed.json.id, renamed.id);
    assert.equal((await server.call('memory_get', { id: renamed.id })).memories[0].status, 'done');

    const fact = await server.call('memory_store', { type: 'knowledge', title: 'Lexer keeps comments', body: 'Comments are tokens.', project });
    const inv = await server.call('memory_invalidate', { id: fact.id, reason: 'comments are dropped since v2' });
    assert.ok(inv.invalidated_at);
    assert.equal((await server.call('memory_search', { query: 'comments tokens', project })).results.length, 0);
    assert.equal((await server.call('memory_search', { query: 'comments tokens', project, include_superseded: true })).results.length, 1);
  });

  test('bootstrap brings profile, memories and tasks of the project, and global memories', async () => {
    const project = '/w/boot';
    await server.call('memory_profile', { project, set: { build: 'ninja -C build', test: 'ctest' } });
    const profile = await server.call('memory_profile', { project, unset: ['test'] });
    assert.deepEqual(profile.profile, { build: 'ninja -C build' });
    const rule = await server.call('memory_store', { type: 'rule', title: 'Never push to main', body: 'Use a branch.', project });
    const fact = await server.call('memory_store', { type: 'knowledge', title: 'Parser is hand-written', body: 'No generator.', project: project + '/' });
    const global = await server.call('memory_store', { type: 'convention', title: 'Commit messages in the imperative', body: 'Always.' });
    await server.call('memory_store', { type: 'knowledge', title: 'Other project fact', body: 'x', project: '/w/other' });
    await server.post('/launch-task', { project, title: 'grok in /w/boot', agent: 'grok', pane_id: 'P9' });
    await server.post('/pane-runtime/P9/status', { status: 'blocked', summary: 'Blocked waiting for input' });
    await server.post('/session-message', { session_id: 'P9', pane_id: 'P9', agent: 'grok', role: 'assistant', content: 'hello', project });

    const boot = await server.call('memory_bootstrap', { project });
    assert.deepEqual(boot.profile, { build: 'ninja -C build' });
    const ids = boot.memories.map((m: any) => m.id);
    assert.deepEqual(new Set(ids), new Set([rule.id, fact.id, global.id]));
    assert.equal(ids[0], rule.id);
    assert.equal(boot.tasks.blocked.length, 1);
    assert.equal(boot.tasks.blocked[0].agent, 'grok');
    assert.equal(boot.recentSessions[0].session_id, 'P9');
  });

  test('failed tasks wait for a post-mortem', async () => {
    const project = '/w/failures';
    const task = await server.post('/launch-task', { project, title: 'kimi in /w/failures', agent: 'kimi' });
    await server.post(`/launch-task/${task.json.id}/close`, { status: 'abandoned', title: 't', body: 'Stopped before completion in Kestrune' });
    let m = await server.call('memory_maintenance', { project });
    assert.deepEqual(m.failureCandidates.map((c: any) => c.id), [task.json.id]);
    // The project's slug finds it too; another folder ending in the same letters does not.
    assert.equal((await server.call('memory_maintenance', { project: 'failures' })).failureCandidates.length, 1);
    assert.equal((await server.call('memory_maintenance', { project: 'ailures' })).failureCandidates.length, 0);
    await server.call('memory_store', { type: 'postmortem', title: 'Why kimi stopped', body: 'environment: missing tool', project, tags: [`task:${task.json.id}`] });
    m = await server.call('memory_maintenance', { project });
    assert.equal(m.failureCandidates.length, 0);
  });

  test('relocate moves a folder and the folders below it, and nothing else', async () => {
    await server.call('memory_store', { type: 'knowledge', title: 'a', body: 'in the old folder', project: '/old/app' });
    await server.call('memory_store', { type: 'knowledge', title: 'b', body: 'in a sub folder', project: '/old/app/sub' });
    await server.call('memory_store', { type: 'knowledge', title: 'c', body: 'in a sibling folder', project: '/old/apple' });
    await server.call('memory_profile', { project: '/old/app', set: { build: 'make' } });
    await server.post('/session-message', { session_id: 's', pane_id: 'p', agent: 'a', role: 'assistant', content: 'x', project: '/old/app' });

    const reply = await server.post('/mcp', { jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'memory_relocate', arguments: { from: '/old/app', to: '/new/app' } } });
    const moved = JSON.parse(reply.json.result.content[0].text).moved;
    assert.deepEqual(moved, { entries: 2, sessions: 1, profiles: 1 });
    assert.ok(Object.values(moved).every((n) => Number.isInteger(n)));
    assert.equal((await server.call('memory_search', { query: 'sub folder', project: '/new/app/sub' })).results.length, 1);
    assert.equal((await server.call('memory_search', { query: 'sibling', project: '/old/apple' })).results.length, 1);
    assert.deepEqual((await server.call('memory_profile', { project: '/new/app' })).profile, { build: 'make' });
  });
});
