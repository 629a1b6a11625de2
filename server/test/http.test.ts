import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { countRows, readDB, startServer } from './helpers.ts';
import type { ServerProcess } from './helpers.ts';

describe('HTTP endpoints', () => {
  let server: ServerProcess;
  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await server.stop();
  });

  function row(sql: string, ...params: (string | number | null)[]): any {
    const db = readDB(server.dbPath);
    try {
      return db.prepare(sql).get(...params);
    } finally {
      db.close();
    }
  }

  test('a request without the right token gets 401 and changes nothing', async () => {
    const before = [countRows(server.dbPath, 'entries'), countRows(server.dbPath, 'session_messages'), countRows(server.dbPath, 'pane_runtime')];
    const task = await server.post('/launch-task', { project: '/w', title: 't', agent: 'claude' });
    const requests: [string, unknown][] = [
      ['/launch-task', { project: '/w', title: 't', agent: 'claude' }],
      [`/launch-task/${task.json.id}/close`, { status: 'done', title: 't', body: 'b', summary: 'b' }],
      ['/pane-runtime/p1/status', { status: 'blocked', summary: 's' }],
      ['/session-message', { session_id: 's', pane_id: 'p', agent: 'a', role: 'assistant', content: 'c' }],
      ['/mcp', { jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'memory_store', arguments: { type: 'k', title: 't', body: 'b' } } }],
      ['/no-such-endpoint', {}],
    ];
    const headers = [
      null,
      'Bearer wrong-token-0123456789abcdef',
      `Bearer ${server.token}x`,
      `Bearer ${server.token.slice(0, -1)}`,
      server.token,
      `Basic ${server.token}`,
      `Bearer ${server.token} extra`,
    ];
    for (const [path, body] of requests) {
      for (const auth of headers) {
        const reply = await server.post(path, body, { auth });
        assert.equal(reply.status, 401, `${path} with ${auth}`);
        assert.deepEqual(reply.json, { error: 'unauthorized' });
      }
    }
    assert.deepEqual(
      [countRows(server.dbPath, 'entries'), countRows(server.dbPath, 'session_messages'), countRows(server.dbPath, 'pane_runtime')],
      [before[0] + 1, before[1], before[2]],
    );
    assert.equal(row('SELECT status FROM entries WHERE id = ?', task.json.id).status, 'active');
    // The scheme name is case-insensitive.
    assert.equal((await server.post('/pane-runtime/p1/status', { status: 'active', summary: 's' }, { auth: `bearer ${server.token}` })).status, 200);
  });

  test('a launch task opens with the application\'s five keys and closes once', async () => {
    const open = await server.post('/launch-task', {
      project: '/work/app',
      workspace: '/work/app',
      title: 'claude in /work/app',
      body: 'Started from Kestrune',
      agent: 'claude',
    });
    assert.equal(open.status, 200);
    assert.equal(typeof open.json.id, 'string');
    const stored = row('SELECT * FROM entries WHERE id = ?', open.json.id);
    assert.equal(stored.type, 'task');
    assert.equal(stored.status, 'active');
    assert.equal(stored.project, '/work/app');
    assert.equal(stored.agent, 'claude');
    assert.equal(stored.pane_id, null);

    const close = { title: 'claude in /work/app', body: 'Finished in Kestrune', status: 'done', summary: 'Finished in Kestrune', pane_id: 'P1', pane_name: 'Alpha', agent: 'claude' };
    const closed = await server.post(`/launch-task/${open.json.id}/close`, close);
    assert.equal(closed.status, 200);
    const after = row('SELECT status, summary, pane_name FROM entries WHERE id = ?', open.json.id);
    assert.deepEqual({ ...after }, { status: 'done', summary: 'Finished in Kestrune', pane_name: 'Alpha' });

    assert.equal((await server.post('/launch-task/00000000-0000-0000-0000-000000000000/close', close)).status, 404);
  });

  test('the shim\'s launch task keeps pane fields and treats empty values as absent', async () => {
    const open = await server.post('/launch-task', {
      project: '/w/shim',
      workspace: '/w/shim',
      title: 'codex in /w/shim',
      body: 'Started from Kestrune terminal shim',
      agent: 'codex',
      pane_id: 'pane-terminal',
      pane_name: '',
      tab_id: '',
      summary: 'codex in /w/shim',
    });
    assert.equal(open.status, 200);
    const stored = row('SELECT pane_id, pane_name, tab_id FROM entries WHERE id = ?', open.json.id);
    assert.deepEqual({ ...stored }, { pane_id: 'pane-terminal', pane_name: null, tab_id: null });

    await server.post('/pane-runtime/pane-terminal/status', { status: 'blocked', summary: 'Blocked waiting for input', pane_name: 'Beacon' });
    assert.equal(row('SELECT status FROM entries WHERE id = ?', open.json.id).status, 'blocked');
    assert.deepEqual(
      { ...row('SELECT status, summary, pane_name FROM pane_runtime WHERE pane_id = ?', 'pane-terminal') },
      { status: 'blocked', summary: 'Blocked waiting for input', pane_name: 'Beacon' },
    );
    await server.post('/pane-runtime/pane-terminal/status', { status: 'active', summary: 'Running in Kestrune' });
    assert.equal(row('SELECT status FROM entries WHERE id = ?', open.json.id).status, 'active');

    const close = { project: '/w/shim', workspace: '/w/shim', title: 'codex in /w/shim', body: 'Stopped before completion in Kestrune terminal shim', status: 'abandoned', agent: 'codex', pane_id: 'pane-terminal', pane_name: '', tab_id: '', summary: 'Stopped before completion in Kestrune terminal shim' };
    assert.equal((await server.post(`/launch-task/${open.json.id}/close`, close)).status, 200);
    assert.equal(row('SELECT status FROM entries WHERE id = ?', open.json.id).status, 'abandoned');
    // A closed task no longer follows the pane's status.
    await server.post('/pane-runtime/pane-terminal/status', { status: 'active', summary: 'Running in Kestrune' });
    assert.equal(row('SELECT status FROM entries WHERE id = ?', open.json.id).status, 'abandoned');
  });

  test('malformed requests get 400 with a JSON error and change nothing', async () => {
    const entries = countRows(server.dbPath, 'entries');
    const task = (await server.post('/launch-task', { project: '/w', title: 't', agent: 'a' })).json.id;
    const cases: [string, string, number][] = [
      ['/launch-task', '{"project": "/w", ', 400],
      ['/launch-task', '[1, 2]', 400],
      ['/launch-task', '"text"', 400],
      ['/launch-task', '{"project": "/w", "title": "t"}', 400],
      ['/launch-task', '{"project": "/w", "title": "t", "agent": 7}', 400],
      ['/launch-task', '{"project": "/w", "title": "t", "agent": "a", "pane_id": null, "tab_id": ["x"]}', 400],
      [`/launch-task/${task}/close`, '{"title": "t"}', 400],
      [`/launch-task/${task}/close`, '{"status": "finished"}', 400],
      ['/launch-task/a%27b/close', '{"status": "done"}', 400],
      ['/launch-task/.hidden/close', '{"status": "done"}', 400],
      [`/launch-task/${'x'.repeat(201)}/close`, '{"status": "done"}', 400],
      ['/pane-runtime/p%20q/status', '{"status": "active", "summary": "s"}', 400],
      ['/pane-runtime/p1/status', '{"status": "sleeping", "summary": "s"}', 400],
      ['/session-message', '{"session_id": "s", "pane_id": "p", "agent": "a", "role": "assistant"}', 400],
      ['/session-message', '\u00ff\u00fe', 400],
      // A plain shell's output is never kept.
      ['/session-message', '{"session_id": "s", "pane_id": "p", "agent": "terminal", "role": "assistant", "content": "export TOKEN=x"}', 400],
      ['/launch-task/x/other', '{}', 404],
      ['/pane-runtime/p1', '{}', 404],
    ];
    for (const [path, body, status] of cases) {
      const reply = await server.post(path, body, { raw: true });
      assert.equal(reply.status, status, `${path} ${body}`);
      assert.equal(typeof reply.json?.error, 'string', `${path} ${body}: ${reply.text}`);
    }
    assert.equal(countRows(server.dbPath, 'entries'), entries + 1);
    assert.equal(row('SELECT status FROM entries WHERE id = ?', task).status, 'active');

    // A dotted segment as it arrives on the wire (fetch would resolve it first).
    const dotted = await new Promise<{ status: number; body: string }>((resolve, reject) => {
      const req = http.request(
        { host: '127.0.0.1', port: server.port, method: 'POST', path: '/launch-task/%2e%2e/close', headers: { Authorization: `Bearer ${server.token}` } },
        (res) => {
          let body = '';
          res.setEncoding('utf8').on('data', (d) => (body += d)).on('end', () => resolve({ status: res.statusCode!, body }));
        },
      );
      req.on('error', reject);
      req.end('{"status": "done"}');
    });
    assert.equal(dotted.status, 400);
    assert.equal(typeof JSON.parse(dotted.body).error, 'string');

    const get = await server.post('/launch-task', undefined, { method: 'GET' });
    assert.equal(get.status, 405);
    assert.equal(get.headers.get('allow'), 'POST');
  });

  test('transcript lines are stored and found again with session_search', async () => {
    const message = {
      session_id: 'S1',
      pane_id: 'S1',
      agent: 'claude',
      role: 'assistant',
      content: 'Compiling the parser\nAll 42 tests passed\nwrote migration 0007_add_index.sql',
      project: '/w/transcripts',
    };
    assert.equal((await server.post('/session-message', message)).status, 200);
    assert.equal((await server.post('/session-message', { ...message, session_id: 'S2', pane_id: 'S2', content: 'unrelated output', project: '/w/other' })).status, 200);

    const hits = await server.call('session_search', { query: 'migration index', project: '/w/transcripts' });
    assert.equal(hits.results.length, 1);
    assert.equal(hits.results[0].session_id, 'S1');
    assert.match(hits.results[0].snippet, /\[migration\]/);
    assert.equal((await server.call('session_search', { query: 'unrelated', project: '/w/transcripts' })).results.length, 0);
    const stored = row('SELECT content, pane_name, tab_id FROM session_messages WHERE session_id = ?', 'S1');
    assert.deepEqual({ ...stored }, { content: message.content, pane_name: null, tab_id: null });
  });
});
