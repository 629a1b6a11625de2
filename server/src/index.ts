// The Kestrune memory server. Reads "memory-server.json" from the shared root (or the file named
// by KESTRUNE_MEMORY_CONFIG), listens on 127.0.0.1 at its port (and on the container bridge's
// host address when the application names one) and stores into its database.
// When the file does not exist yet, a first start writes one with a fresh token.
import net from 'node:net';
import path from 'node:path';
import { fs } from './builtins.ts';
import { bridgeAddress, configPath, DEFAULT_PORT, generateToken, loadConfig, writeConfig } from './config.ts';
import type { ServerConfig } from './config.ts';
import { createMemoryServer } from './http.ts';
import { MemoryStore } from './store.ts';

// How often the server looks for the application that started it.
const PARENT_CHECK_MS = 2000;

function log(line: string): void {
  process.stdout.write(`[${new Date().toISOString()}] ${line}\n`);
}

function fail(line: string): never {
  process.stderr.write(`[${new Date().toISOString()}] ${line}\n`);
  process.exit(1);
}

function listen(server: net.Server, port: number, host = '127.0.0.1'): Promise<number> {
  return new Promise((resolve, reject) => {
    const onError = (e: Error) => {
      server.off('listening', onListening);
      reject(e);
    };
    const onListening = () => {
      server.off('error', onError);
      resolve((server.address() as net.AddressInfo).port);
    };
    server.once('error', onError);
    server.once('listening', onListening);
    server.listen({ host, port, exclusive: true });
  });
}

async function main(): Promise<void> {
  const file = configPath();
  const loaded = loadConfig(file);
  if (loaded.state === 'invalid') fail(`memory server: ${loaded.error}; not starting`);

  let config: ServerConfig;
  let firstStart = false;
  if (loaded.state === 'loaded') {
    config = loaded.config;
  } else {
    firstStart = true;
    // The database lives beside its configuration: an instance with a root of its own keeps both.
    config = { port: DEFAULT_PORT, token: generateToken(), dbPath: path.join(path.dirname(file), 'memory.db') };
  }

  if (config.dbPath !== ':memory:') fs.mkdirSync(path.dirname(config.dbPath), { recursive: true, mode: 0o700 });
  // The database holds every agent's memories and transcripts: only its owner reads it. The
  // umask covers the -wal and -shm files SQLite creates later; chmod mends older files.
  process.umask(0o077);
  let store: MemoryStore;
  try {
    store = new MemoryStore(config.dbPath);
  } catch (e) {
    fail(`memory server: cannot open the database ${config.dbPath}: ${(e as Error).message}`);
  }
  if (config.dbPath !== ':memory:') {
    for (const suffix of ['', '-wal', '-shm']) {
      try {
        fs.chmodSync(config.dbPath + suffix, 0o600);
      } catch (e) {
        if ((e as NodeJS.ErrnoException).code !== 'ENOENT') log(`memory server: cannot restrict ${config.dbPath}${suffix}: ${(e as Error).message}`);
      }
    }
  }

  // The application names the kept port when another user's program holds it: that user may
  // keep it for good, so this server moves rather than stay off. An agent still given the old
  // address may have sent that program the token, so the token changes with the move and what it
  // heard is worth nothing.
  const keptPort = config.port;
  const takenByAnotherUser = !firstStart && process.env.KESTRUNE_MEMORY_PORT_TAKEN === String(config.port);
  if (takenByAnotherUser) config.token = generateToken();
  const server = createMemoryServer(store, config.token, log);
  try {
    config.port = await listen(server, config.port);
  } catch (e) {
    // A new installation takes another free port when the usual one is taken.
    if (!(firstStart || takenByAnotherUser) || (e as NodeJS.ErrnoException).code !== 'EADDRINUSE') {
      fail(`memory server: cannot listen on 127.0.0.1:${config.port}: ${(e as Error).message}`);
    }
    config.port = await listen(server, 0);
  }
  if (firstStart || takenByAnotherUser) {
    try {
      // A first start never replaces a file another start wrote meanwhile; a move replaces ours.
      writeConfig(file, config, firstStart);
      log(firstStart ? `memory server: wrote a new configuration to ${file}`
                     : `memory server: port ${keptPort} is held by another user's program; moved to port ${config.port} with a new token in ${file}`);
    } catch (e) {
      fail(`memory server: cannot write ${file}: ${(e as Error).message}`);
    }
  }

  // The bridge listener hands its connections to the same HTTP server, so the token check and
  // closeAllConnections() cover them too. Without it the server still serves local agents.
  const bridge = bridgeAddress();
  let bridgeListener: net.Server | null = null;
  if (bridge && 'error' in bridge) {
    log(`memory server: not listening for containers: ${bridge.error}`);
  } else if (bridge && bridge.address !== '127.0.0.1') {
    const listener = net.createServer((socket) => server.emit('connection', socket));
    try {
      await listen(listener, config.port, bridge.address);
      bridgeListener = listener;
      const shown = net.isIPv6(bridge.address) ? `[${bridge.address}]` : bridge.address;
      log(`memory server: listening for containers on ${shown}:${config.port}`);
    } catch (e) {
      log(`memory server: cannot listen for containers on ${bridge.address}:${config.port}: ${(e as Error).message}`);
    }
  }
  // Last, so a reader that waits for this line has seen the others.
  log(`memory server: listening on 127.0.0.1:${config.port}, database ${config.dbPath}`);

  let stopping = false;
  const stop = (signal: string) => {
    if (stopping) return;
    stopping = true;
    log(`memory server: ${signal}; stopping`);
    bridgeListener?.close();
    server.close();
    server.closeAllConnections();
    try {
      store.close();
    } catch (e) {
      log(`memory server: closing the database failed: ${(e as Error).message}`);
    }
    process.exit(0);
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
  watchParent((pid) => stop(`parent process ${pid} is gone`));
}

// The application names itself in KESTRUNE_PARENT_PID; when it dies without stopping us (a crash,
// SIGKILL), nothing else would, so the server ends by itself.
function watchParent(gone: (pid: number) => void): void {
  const text = process.env.KESTRUNE_PARENT_PID ?? '';
  if (!/^[1-9][0-9]*$/.test(text)) return;
  const pid = Number(text);
  // A direct parent that goes leaves us to another process: that tells even when the pid is reused.
  const wasDirectParent = process.ppid === pid;
  const alive = () => {
    if (wasDirectParent && process.ppid !== pid) return false;
    try {
      process.kill(pid, 0);
      return true;
    } catch (e) {
      return (e as NodeJS.ErrnoException).code === 'EPERM';
    }
  };
  const timer = setInterval(() => {
    if (!alive()) gone(pid);
  }, PARENT_CHECK_MS);
  timer.unref();
}

main().catch((e: unknown) => fail(`memory server: ${(e as Error).stack ?? e}`));
