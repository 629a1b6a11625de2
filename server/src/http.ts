// The HTTP interface: bearer token on every request, JSON bodies whose values are strings, ids in
// paths checked before use.
import crypto from 'node:crypto';
import type { IncomingMessage, Server, ServerResponse } from 'node:http';
import { http } from './builtins.ts';
import { handleMessage, PARSE_ERROR, rpcError } from './mcp.ts';
import { MemoryStore } from './store.ts';

export const MAX_BODY_BYTES = 4 * 1024 * 1024;

// Pane and task ids: the application's UUIDs and names like "pane-terminal".
const ID_PATTERN = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,199}$/;

class HttpError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.status = status;
  }
}

function send(res: ServerResponse, status: number, body?: unknown, headers: Record<string, string> = {}): void {
  if (body === undefined) {
    res.writeHead(status, headers);
    res.end();
    return;
  }
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

function tokenMatches(header: string | undefined, expected: Buffer): boolean {
  // The scheme name is case-insensitive; the token is not.
  const match = /^bearer +(\S+)$/i.exec(header ?? '');
  if (!match) return false;
  const given = Buffer.from(match[1], 'utf8');
  // Compare digests so the comparison takes the same time whatever the length.
  const a = crypto.createHash('sha256').update(given).digest();
  const b = crypto.createHash('sha256').update(expected).digest();
  return crypto.timingSafeEqual(a, b) && given.length === expected.length;
}

function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length'] ?? '0');
    if (declared > MAX_BODY_BYTES) {
      reject(new HttpError(413, `request body larger than ${MAX_BODY_BYTES} bytes`));
      return;
    }
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (chunk: Buffer) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new HttpError(413, `request body larger than ${MAX_BODY_BYTES} bytes`));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function parseJSON(raw: Buffer): unknown {
  const text = new TextDecoder('utf-8', { fatal: true }).decode(raw);
  return JSON.parse(text);
}

// A JSON object whose values, where present, are strings; empty strings count as absent
// (the shims send unset variables as "").
function stringFields(raw: Buffer, required: string[], optional: string[]): Record<string, string | null> {
  let value: unknown;
  try {
    value = parseJSON(raw);
  } catch {
    throw new HttpError(400, 'the body is not valid JSON');
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new HttpError(400, 'the body must be a JSON object');
  const o = value as Record<string, unknown>;
  const out: Record<string, string | null> = {};
  for (const key of [...required, ...optional]) {
    const v = o[key];
    if (v === undefined || v === null) {
      out[key] = null;
    } else if (typeof v !== 'string') {
      throw new HttpError(400, `"${key}" must be a string`);
    } else {
      out[key] = v.length > 0 ? v : null;
    }
    if (required.includes(key) && out[key] === null) throw new HttpError(400, `"${key}" is required`);
  }
  return out;
}

function pathID(segment: string, what: string): string {
  if (!ID_PATTERN.test(segment)) throw new HttpError(400, `invalid ${what} id`);
  return segment;
}

// Browsers send the page's origin; a page elsewhere that reaches us through a rebound DNS name
// must not talk MCP. Clients that are not browsers send none.
const LOOPBACK_ORIGIN = /^http:\/\/(127\.0\.0\.1|localhost|\[::1\])(?::(\d{1,5}))?$/i;

function originAllowed(origin: string | string[] | undefined): boolean {
  if (origin === undefined) return true;
  if (typeof origin !== 'string') return false;
  const match = LOOPBACK_ORIGIN.exec(origin);
  return match !== null && (match[2] === undefined || Number(match[2]) <= 65535);
}

const CLOSE_STATUSES = ['done', 'abandoned'];
const PANE_STATUSES = ['active', 'blocked', 'done'];

export function createMemoryServer(store: MemoryStore, token: string, log: (line: string) => void): Server {
  const expected = Buffer.from(token, 'utf8');

  async function route(req: IncomingMessage, res: ServerResponse): Promise<void> {
    // The path as sent: no dot-segment resolution or percent-decoding before ids are checked.
    const pathname = (req.url ?? '/').split('?')[0];
    if (pathname === '/mcp' && !originAllowed(req.headers.origin)) {
      send(res, 403, { error: 'origin not allowed' });
      req.resume();
      return;
    }
    if (!tokenMatches(req.headers.authorization, expected)) {
      send(res, 401, { error: 'unauthorized' }, { 'WWW-Authenticate': 'Bearer' });
      req.resume();
      return;
    }
    const parts = pathname.split('/').slice(1);
    const route = parts.map((p, i) => (i === 1 && (parts[0] === 'launch-task' || parts[0] === 'pane-runtime') ? ':id' : p)).join('/');
    const known = ['launch-task', 'launch-task/:id/close', 'pane-runtime/:id/status', 'session-message', 'mcp'];
    if (!known.includes(route)) throw new HttpError(404, 'no such endpoint');
    if (req.method !== 'POST') {
      req.resume();
      send(res, 405, { error: 'only POST is served here' }, { Allow: 'POST' });
      return;
    }
    const id = route.includes(':id') ? pathID(parts[1], parts[0] === 'launch-task' ? 'task' : 'pane') : '';
    const raw = await readBody(req);

    switch (route) {
      case 'launch-task': {
        const f = stringFields(raw, ['project', 'title', 'agent'], ['workspace', 'body', 'summary', 'pane_id', 'pane_name', 'tab_id']);
        const { entry } = store.store(
          {
            type: 'task',
            title: f.title!,
            body: f.body ?? '',
            project: f.project ?? f.workspace,
            agent: f.agent,
            status: 'active',
            summary: f.summary,
            pane_id: f.pane_id,
            pane_name: f.pane_name,
            tab_id: f.tab_id,
          },
          true,
        );
        send(res, 200, { id: entry.id, status: entry.status });
        return;
      }
      case 'launch-task/:id/close': {
        const f = stringFields(raw, ['status'], ['title', 'body', 'summary', 'project', 'workspace', 'pane_id', 'pane_name', 'tab_id', 'agent']);
        if (!CLOSE_STATUSES.includes(f.status!)) throw new HttpError(400, `"status" must be one of ${CLOSE_STATUSES.join(', ')}`);
        const task = store.closeTask(id, f.status!, { summary: f.summary ?? f.body, pane_name: f.pane_name, tab_id: f.tab_id });
        if (!task) throw new HttpError(404, `no launch task with id ${id}`);
        send(res, 200, { id: task.id, status: task.status });
        return;
      }
      case 'pane-runtime/:id/status': {
        const f = stringFields(raw, ['status'], ['summary', 'pane_name']);
        if (!PANE_STATUSES.includes(f.status!)) throw new HttpError(400, `"status" must be one of ${PANE_STATUSES.join(', ')}`);
        store.setPaneStatus(id, f.status!, f.summary ?? '', f.pane_name);
        send(res, 200, { pane_id: id, status: f.status });
        return;
      }
      case 'session-message': {
        const f = stringFields(raw, ['session_id', 'pane_id', 'agent', 'role', 'content'], ['project', 'pane_name', 'tab_id']);
        // What a user types and sees in a plain shell is theirs, never the agents' memory.
        if (f.agent === 'terminal') throw new HttpError(400, 'plain shell output is not kept');
        store.addSessionMessage({
          session_id: f.session_id!,
          pane_id: f.pane_id!,
          agent: f.agent!,
          role: f.role!,
          content: f.content!,
          project: f.project,
          pane_name: f.pane_name,
          tab_id: f.tab_id,
        });
        send(res, 200, { ok: true });
        return;
      }
      case 'mcp': {
        let message: unknown;
        try {
          message = parseJSON(raw);
        } catch {
          const reply = rpcError(null, PARSE_ERROR, 'the body is not valid JSON', 400);
          send(res, reply.httpStatus, reply.body);
          return;
        }
        const agent = req.headers['x-kestrune-agent'];
        const reply = handleMessage(message, { store, agent: typeof agent === 'string' && agent.length > 0 ? agent : null }, log);
        send(res, reply.httpStatus, reply.body);
        return;
      }
    }
  }

  const server = http.createServer((req, res) => {
    route(req, res).catch((e: unknown) => {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (e instanceof HttpError) {
        req.resume();
        send(res, e.status, { error: e.message });
        return;
      }
      log(`${req.method} ${req.url?.split('?')[0]} failed: ${(e as Error).stack ?? e}`);
      send(res, 500, { error: 'internal error' });
    });
  });
  server.requestTimeout = 30_000;
  server.headersTimeout = 10_000;
  return server;
}
