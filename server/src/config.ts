// The server's configuration file "memory-server.json": where it lives, how it is checked, and
// how a first start writes one. The application reads the same file with the same rules, so a
// file this server accepts is one the application accepts too.
import crypto from 'node:crypto';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fs } from './builtins.ts';

export interface ServerConfig {
  port: number;
  token: string;
  dbPath: string;
}

export type Env = Record<string, string | undefined>;

export const DEFAULT_PORT = 7801;
export const CONFIG_FILE_NAME = 'memory-server.json';

function homeDirectory(env: Env): string {
  return env.HOME && env.HOME.length > 0 ? env.HOME : os.userInfo().homedir;
}

// The shared root: $KESTRUNE_ROOT when set, else $XDG_DATA_HOME/Kestrune, else ~/.local/share/Kestrune (a relative
// XDG_DATA_HOME is ignored, as the base-directory rules say).
export function sharedRoot(env: Env = process.env): string {
  // An instance run with a root of its own keeps its memory there too.
  const own = env.KESTRUNE_ROOT ?? '';
  if (own.startsWith('/')) return own;
  const xdg = env.XDG_DATA_HOME ?? '';
  const base = xdg.startsWith('/') ? xdg : path.join(homeDirectory(env), '.local', 'share');
  return path.join(base, 'Kestrune');
}

// KESTRUNE_MEMORY_CONFIG names another file (the shims honour the same variable).
export function configPath(env: Env = process.env): string {
  const override = env.KESTRUNE_MEMORY_CONFIG ?? '';
  return override.length > 0 ? override : path.join(sharedRoot(env), CONFIG_FILE_NAME);
}

// KESTRUNE_MEMORY_BRIDGE_ADDRESS: the host's own address on the container bridge, where agents in
// containers reach the server besides 127.0.0.1. Only one literal address: a host name or an
// address that means every interface would open the server to the whole network.
export type BridgeAddress = { address: string } | { error: string } | null;

export function bridgeAddress(env: Env = process.env): BridgeAddress {
  const text = env.KESTRUNE_MEMORY_BRIDGE_ADDRESS ?? '';
  if (text.length === 0) return null;
  const family = net.isIP(text);
  if (family === 0) return { error: `"${text}" is not an IP address` };
  const everywhere = new net.BlockList();
  everywhere.addAddress('0.0.0.0', 'ipv4');
  everywhere.addAddress('::', 'ipv6');
  if (everywhere.check(text, family === 4 ? 'ipv4' : 'ipv6')) {
    return { error: `"${text}" means every interface` };
  }
  return { address: text };
}

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

function characterCount(text: string): number {
  let n = 0;
  for (const _ of graphemes.segment(text)) n++;
  return n;
}

// White space and line breaks as the application's check counts them.
const WHITESPACE = /[\s\u0085\u180e]/u;

export type ConfigCheck = { ok: true; config: ServerConfig } | { ok: false; error: string };

export function validateConfig(value: unknown): ConfigCheck {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    return { ok: false, error: 'the file does not hold a JSON object' };
  }
  const o = value as Record<string, unknown>;
  for (const key of ['port', 'token', 'dbPath']) {
    if (!(key in o) || o[key] === null) return { ok: false, error: `"${key}" is missing` };
  }
  const { port, token, dbPath } = o;
  if (typeof port !== 'number' || !Number.isInteger(port)) {
    return { ok: false, error: '"port" must be a whole number' };
  }
  if (port < 1 || port > 65535) return { ok: false, error: '"port" must lie in 1...65535' };
  if (typeof token !== 'string') return { ok: false, error: '"token" must be a string' };
  if (WHITESPACE.test(token)) return { ok: false, error: '"token" must not contain white space' };
  if (characterCount(token) < 16) return { ok: false, error: '"token" must be at least 16 characters long' };
  if (typeof dbPath !== 'string') return { ok: false, error: '"dbPath" must be a string' };
  if (dbPath.trim() !== dbPath || dbPath.length === 0) {
    return { ok: false, error: '"dbPath" must be a non-empty path without surrounding white space' };
  }
  return { ok: true, config: { port, token, dbPath } };
}

export type ConfigLoad =
  | { state: 'loaded'; config: ServerConfig }
  | { state: 'missing' }
  | { state: 'invalid'; error: string };

export function loadConfig(file: string): ConfigLoad {
  let text: string;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    if ((e as NodeJS.ErrnoException).code === 'ENOENT') return { state: 'missing' };
    return { state: 'invalid', error: `cannot read ${file}: ${(e as Error).message}` };
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (e) {
    return { state: 'invalid', error: `${file} is not valid JSON: ${(e as Error).message}` };
  }
  const check = validateConfig(parsed);
  return check.ok ? { state: 'loaded', config: check.config } : { state: 'invalid', error: `${file}: ${check.error}` };
}

export function generateToken(): string {
  return crypto.randomBytes(32).toString('base64url');
}

// Writes the file readable by its owner only (it holds the token), through a temporary file so a
// reader never sees half of it. `exclusive` refuses to replace a file another process wrote first.
export function writeConfig(file: string, config: ServerConfig, exclusive = true): void {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const temp = `${file}.${process.pid}.${crypto.randomBytes(4).toString('hex')}.tmp`;
  const text = JSON.stringify({ port: config.port, token: config.token, dbPath: config.dbPath }, null, 2) + '\n';
  fs.writeFileSync(temp, text, { mode: 0o600, flag: 'wx' });
  try {
    if (exclusive) {
      fs.linkSync(temp, file);
    } else {
      fs.renameSync(temp, file);
      return;
    }
  } finally {
    fs.rmSync(temp, { force: true });
  }
}
