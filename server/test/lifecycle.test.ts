import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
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
  // The preload writes down at exit which of Node's own modules the server loaded.
  const loaded = path.join(out, 'loaded.json');
  const preload = path.join(out, 'record-loaded.cjs');
  fs.writeFileSync(preload, `process.on('exit', () => require('fs').writeFileSync(${JSON.stringify(loaded)}, JSON.stringify(process.moduleLoadList)));\n`);
  const server = await startServer({
    script: path.join(out, 'src', 'index.js'),
    env: { NODE_OPTIONS: `--no-experimental-strip-types --require ${preload}` },
  });
  try {
    await server.call('memory_store', { type: 'knowledge', title: 'stripped server', body: 'answers as the sources do', project: '/w/p' });
    const found = await server.call('memory_search', { query: 'stripped', project: '/w/p' });
    assert.equal(found.results.length, 1, JSON.stringify(found));
  } finally {
    await server.stop();
  }
  // Code it never runs stays unloaded: the fetch client alone is about 12 MiB resident.
  const modules: string[] = JSON.parse(fs.readFileSync(loaded, 'utf8'));
  for (const unused of ['internal/deps/undici/undici', 'internal/fs/promises'])
    assert.ok(!modules.some((m) => m.endsWith(` ${unused}`)), `${unused} was loaded`);
});

// Whether anything accepts a TCP connection at host:port.
function accepts(host: string, port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

test('the server also listens on the bridge address it is given, and only there, behind the token', async () => {
  // 127.0.0.2 stands in for the container bridge's host address; 127.0.0.3 for any other one.
  const server = await startServer({ env: { KESTRUNE_MEMORY_BRIDGE_ADDRESS: '127.0.0.2' } });
  try {
    assert.match(server.stdout, new RegExp(`listening for containers on 127\\.0\\.0\\.2:${server.port}`));
    const ask = (auth?: string) =>
      fetch(`http://127.0.0.2:${server.port}/mcp`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...(auth ? { Authorization: auth } : {}) },
        body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' }),
      });
    const withToken = await ask(`Bearer ${server.token}`);
    assert.equal(withToken.status, 200, await withToken.text());
    for (const auth of [undefined, 'Bearer wrong-token-0123456789']) {
      const refused = await ask(auth);
      assert.equal(refused.status, 401, String(auth));
      await refused.text();
    }
    assert.equal(await accepts('127.0.0.3', server.port), false, 'listens beyond the two addresses');
  } finally {
    assert.equal(await server.stop(), 0, server.stderr);
  }
});

test('an unusable bridge address leaves the server on 127.0.0.1 alone', async () => {
  for (const address of ['0.0.0.0', '::', 'host.docker.internal']) {
    const server = await startServer({ env: { KESTRUNE_MEMORY_BRIDGE_ADDRESS: address } });
    try {
      assert.match(server.stdout, /not listening for containers: /, address);
      const listed = await server.rpc('tools/list');
      assert.equal(listed.status, 200, address);
      assert.equal(await accepts('127.0.0.2', server.port), false, address);
    } finally {
      await server.stop();
    }
  }
});
