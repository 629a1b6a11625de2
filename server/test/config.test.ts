import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { bridgeAddress, DEFAULT_PORT, validateConfig } from '../src/config.ts';
import { scratchDir, spawnServer, waitForListening } from './helpers.ts';

test('the configuration is checked as the application checks it', () => {
  const good = { port: 7801, token: 'abcdefghijklmnop', dbPath: '/data/memory.db' };
  const cases: [string, unknown, boolean][] = [
    ['valid', good, true],
    ['port 1', { ...good, port: 1 }, true],
    ['port 65535', { ...good, port: 65535 }, true],
    ['port 0', { ...good, port: 0 }, false],
    ['port 65536', { ...good, port: 65536 }, false],
    ['port as text', { ...good, port: '7801' }, false],
    ['fractional port', { ...good, port: 7801.5 }, false],
    ['15-character token', { ...good, token: 'abcdefghijklmno' }, false],
    ['token with a space', { ...good, token: 'abcdefgh ijklmnopq' }, false],
    ['token ending in a newline', { ...good, token: 'abcdefghijklmnopq\n' }, false],
    ['16 characters of which some are multi-byte', { ...good, token: 'ééééééééééééééé1' }, true],
    ['dbPath of spaces', { ...good, dbPath: '   ' }, false],
    ['dbPath with a trailing space', { ...good, dbPath: '/data/memory.db ' }, false],
    ['dbPath with a space inside', { ...good, dbPath: '/my data/memory.db' }, true],
    ['no dbPath', { port: 7801, token: good.token }, false],
    ['an extra key', { ...good, extra: 1 }, true],
    ['not an object', [good], false],
  ];
  for (const [name, value, ok] of cases) assert.equal(validateConfig(value).ok, ok, name);
});

test('the bridge address is one literal address that is not every interface', () => {
  const cases: [string | undefined, ReturnType<typeof bridgeAddress>][] = [
    [undefined, null],
    ['', null],
    ['172.17.0.1', { address: '172.17.0.1' }],
    ['fd00:dead::1', { address: 'fd00:dead::1' }],
    ['0.0.0.0', { error: '"0.0.0.0" means every interface' }],
    ['::', { error: '"::" means every interface' }],
    ['0:0::0', { error: '"0:0::0" means every interface' }],
    ['host.docker.internal', { error: '"host.docker.internal" is not an IP address' }],
    ['172.17.0.1 ', { error: '"172.17.0.1 " is not an IP address' }],
  ];
  for (const [value, expected] of cases) {
    assert.deepEqual(bridgeAddress({ KESTRUNE_MEMORY_BRIDGE_ADDRESS: value }), expected, String(value));
  }
});

test('a first start writes a private configuration that the next start reuses', async () => {
  const dir = scratchDir();
  const file = path.join(dir, 'data', 'Kestrune', 'memory-server.json');
  // The usual port is held while the first start runs (by this test, or already by another), so
  // the port it keeps is a free one of its own that nothing else takes before the second start.
  const usual = net.createServer();
  const holding = await new Promise<boolean>((resolve) => {
    usual.once('error', () => resolve(false));
    usual.listen(DEFAULT_PORT, '127.0.0.1', () => resolve(true));
  });
  const first = spawnServer(dir, file);
  try {
    await waitForListening(first);
  } finally {
    if (holding) await new Promise((resolve) => usual.close(resolve));
  }
  try {
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    const written = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(validateConfig(written).ok, true);
    assert.equal(written.dbPath, path.join(dir, 'data', 'Kestrune', 'memory.db'));
    assert.ok(!first.stdout.includes(written.token) && !first.stderr.includes(written.token));
    assert.equal((await first.rpc('ping')).status, 200);
  } finally {
    await first.stop();
  }
  const before = fs.readFileSync(file, 'utf8');
  const second = spawnServer(dir, file);
  await waitForListening(second);
  try {
    assert.equal(fs.readFileSync(file, 'utf8'), before);
    assert.equal((await second.rpc('ping')).status, 200);
  } finally {
    await second.stop();
  }
});

test('an invalid configuration stops the server with a message and is left alone', async () => {
  const dir = scratchDir();
  const file = path.join(dir, 'memory-server.json');
  const text = '{"port":7801,"token":"rough item has blanks","dbPath":"/tmp/x.db"}';
  fs.writeFileSync(file, text);
  const server = spawnServer(dir, file);
  assert.equal(await server.exited, 1);
  assert.match(server.stderr, /"token" must not contain white space/);
  assert.equal(fs.readFileSync(file, 'utf8'), text);
});

test('a kept port the application names as taken by another user is left for a free one, kept in the file', async () => {
  const holder = net.createServer();
  await new Promise<void>((r) => holder.listen(0, '127.0.0.1', () => r()));
  const taken = (holder.address() as net.AddressInfo).port;
  try {
    for (const named of [false, true]) {
      const dir = scratchDir();
      const file = path.join(dir, 'memory-server.json');
      const kept = { port: taken, token: 'abcdefghijklmnop-kept', dbPath: path.join(dir, 'memory.db') };
      fs.writeFileSync(file, JSON.stringify(kept), { mode: 0o600 });
      const server = spawnServer(dir, file, named ? { KESTRUNE_MEMORY_PORT_TAKEN: String(taken) } : {});
      if (!named) {
        // Without the application's word the port may be this user's own server's: an error.
        assert.equal(await server.exited, 1);
        assert.match(server.stderr, new RegExp(`cannot listen on 127\\.0\\.0\\.1:${taken}`));
        assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')), kept);
        continue;
      }
      await waitForListening(server);
      try {
        const moved = JSON.parse(fs.readFileSync(file, 'utf8'));
        assert.notEqual(moved.port, taken);
        // Whatever an agent with the old address sent that program is worth nothing now.
        assert.notEqual(moved.token, kept.token);
        assert.ok(moved.token.length >= 16);
        assert.deepEqual({ ...moved, port: taken, token: kept.token }, kept);
        assert.equal(fs.statSync(file).mode & 0o777, 0o600);
        assert.match(server.stdout, new RegExp(`port ${taken} is held by another user's program; moved to port ${moved.port} with a new token`));
        assert.equal((await server.rpc('ping')).status, 200);
        const old = await fetch(`http://127.0.0.1:${moved.port}/mcp`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${kept.token}`, 'Content-Type': 'application/json' },
          body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
        });
        assert.equal(old.status, 401);
      } finally {
        await server.stop();
      }
    }
  } finally {
    holder.close();
  }
});
