// MCP over HTTP: one JSON-RPC message per POST, answered with one JSON reply. The server keeps
// no session, so a tools/call needs no initialize before it.
import { callTool, hasTool, toolList } from './tools.ts';
import type { ToolContext } from './tools.ts';

export const SERVER_NAME = 'kestrune-memory';
export const SERVER_VERSION = '1.0.0';
const PROTOCOL_VERSIONS = ['2025-06-18', '2025-03-26', '2024-11-05'];

export const PARSE_ERROR = -32700;
export const INVALID_REQUEST = -32600;
export const METHOD_NOT_FOUND = -32601;
export const INVALID_PARAMS = -32602;
export const INTERNAL_ERROR = -32603;

type Id = string | number | null;

export interface RpcReply {
  httpStatus: number;
  // Absent for a notification: the HTTP reply is 202 without a body.
  body?: Record<string, unknown>;
}

export function rpcError(id: Id, code: number, message: string, httpStatus = 200): RpcReply {
  return { httpStatus, body: { jsonrpc: '2.0', id, error: { code, message } } };
}

function result(id: Id, value: unknown): RpcReply {
  return { httpStatus: 200, body: { jsonrpc: '2.0', id, result: value } };
}

function validId(v: unknown): v is string | number {
  return typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v));
}

export function handleMessage(message: unknown, ctx: ToolContext, log: (line: string) => void): RpcReply {
  if (typeof message !== 'object' || message === null || Array.isArray(message)) {
    return rpcError(null, INVALID_REQUEST, 'expected one JSON-RPC request object', 400);
  }
  const m = message as Record<string, unknown>;
  if (m.jsonrpc !== '2.0' || typeof m.method !== 'string') {
    return rpcError(validId(m.id) ? m.id : null, INVALID_REQUEST, 'not a JSON-RPC 2.0 request', 400);
  }
  const isNotification = !('id' in m);
  if (isNotification) return { httpStatus: 202 };
  if (!validId(m.id)) return rpcError(null, INVALID_REQUEST, '"id" must be a string or a number', 400);
  const id = m.id;
  const params = m.params === undefined ? {} : m.params;
  if (typeof params !== 'object' || params === null || Array.isArray(params)) {
    return rpcError(id, INVALID_PARAMS, '"params" must be an object');
  }
  const p = params as Record<string, unknown>;

  switch (m.method) {
    case 'initialize': {
      const asked = typeof p.protocolVersion === 'string' ? p.protocolVersion : '';
      return result(id, {
        protocolVersion: PROTOCOL_VERSIONS.includes(asked) ? asked : PROTOCOL_VERSIONS[0],
        capabilities: { tools: { listChanged: false } },
        serverInfo: { name: SERVER_NAME, version: SERVER_VERSION },
        instructions:
          'Shared memory of the agents working on this machine. Call memory_bootstrap with the project folder at the start of a session.',
      });
    }
    case 'ping':
      return result(id, {});
    case 'tools/list':
      return result(id, { tools: toolList() });
    case 'tools/call': {
      if (typeof p.name !== 'string') return rpcError(id, INVALID_PARAMS, '"params.name" must be a string');
      if (!hasTool(p.name)) return rpcError(id, INVALID_PARAMS, `unknown tool ${p.name}`);
      const args = p.arguments === undefined || p.arguments === null ? {} : p.arguments;
      if (typeof args !== 'object' || Array.isArray(args)) {
        return rpcError(id, INVALID_PARAMS, '"params.arguments" must be an object');
      }
      try {
        const outcome = callTool(p.name, args as Record<string, unknown>, ctx);
        if (!outcome.ok) return result(id, { content: [{ type: 'text', text: outcome.message }], isError: true });
        return result(id, { content: [{ type: 'text', text: JSON.stringify(outcome.value) }], isError: false });
      } catch (e) {
        log(`${p.name} failed: ${(e as Error).stack ?? e}`);
        return rpcError(id, INTERNAL_ERROR, `${p.name} failed: ${(e as Error).message}`, 500);
      }
    }
    default:
      return rpcError(id, METHOD_NOT_FOUND, `method not found: ${m.method}`);
  }
}
