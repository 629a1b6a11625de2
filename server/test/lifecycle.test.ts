import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { scratchDir, SERVER_SCRIPT, startServer } from './helpers.ts';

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

test('the server as the build ships it, its types stripped, runs without the TypeScript loader', async () => {
  const out = path.join(scratchDir(), 'memory-server');
  fs.mkdirSync(path.join(out, 'src'), { recursive: true });
  const sources = path.dirname(SERVER_SCRIPT);
  fs.copyFileSync(path.join(sources, '..', 'package.json'), path.join(out, 'package.json'));
  for (const file of fs.readdirSync(sources).filter((f) => f.endsWith('.ts'))) {
    const js = path.join(out, 'src', file.replace(/\.ts$/, '.js'));
    const r = spawnSync(process.execPath, [path.join(sources, '..', 'strip-types.mjs'), path.join(sources, file), js], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.doesNotMatch(fs.readFileSync(js, 'utf8'), /from '\.\/[\w.-]+\.ts'/);
  }
  // A .ts file reached at run time would need the loader, which --no-experimental-strip-types refuses.
  const server = await startServer({ script: path.join(out, 'src', 'index.js'), env: { NODE_OPTIONS: '--no-experimental-strip-types' } });
  try {
    await server.call('memory_store', { type: 'knowledge', title: 'stripped server', body: 'answers as the sources do', project: '/w/p' });
    const found = await server.call('memory_search', { query: 'stripped', project: '/w/p' });
    assert.equal(found.results.length, 1, JSON.stringify(found));
  } finally {
    await server.stop();
  }
});
