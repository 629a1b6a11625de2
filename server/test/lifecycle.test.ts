import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';
import { startServer } from './helpers.ts';

test('the database and its -wal and -shm files are readable by their owner only', async () => {
  const previous = process.umask(0o022);  // the usual umask, inherited by the server
  let server;
  try {
    server = await startServer();
  } finally {
    process.umask(previous);
  }
  try {
    await server.call('memory_store', { type: 'knowledge', title: 'secret', body: 'kept private', project: '/w/p' });
    for (const suffix of ['', '-wal', '-shm']) {
      assert.equal(fs.statSync(server.dbPath + suffix).mode & 0o777, 0o600, `memory.db${suffix}`);
    }
  } finally {
    await server.stop();
  }
});

test('the server stops by itself once the process in KESTRUNE_PARENT_PID is gone', async () => {
  const parent = spawn('sleep', ['60'], { stdio: 'ignore' });
  const server = await startServer({ env: { KESTRUNE_PARENT_PID: String(parent.pid) } });
  try {
    await new Promise((r) => setTimeout(r, 2500));  // at least one check with the parent alive
    assert.equal(server.proc.exitCode, null, server.stderr);
    parent.kill('SIGKILL');
    const code = await Promise.race([server.exited, new Promise((r) => setTimeout(() => r('still running'), 10_000))]);
    assert.equal(code, 0, server.stdout + server.stderr);
    assert.match(server.stdout, new RegExp(`parent process ${parent.pid} is gone; stopping`));
  } finally {
    parent.kill('SIGKILL');
    await server.stop();
  }
});
