// The memory tools agents and the application call through MCP: their schemas, argument checks
// and what each does with the store.
import { MemoryStore, StoreError } from './store.ts';
import type { EntityRef, NewEntry, Relation } from './store.ts';

export class ToolInputError extends Error {}

type Args = Record<string, unknown>;

export interface ToolContext {
  store: MemoryStore;
  // The X-Kestrune-Agent header, the default author of stored memories.
  agent: string | null;
}

interface Tool {
  name: string;
  description: string;
  inputSchema: Record<string, unknown>;
  run: (args: Args, ctx: ToolContext) => unknown;
}

const MAX_TITLE = 1000;
const MAX_BODY = 200_000;

function str(args: Args, key: string, opts: { required?: boolean; max?: number; allowEmpty?: boolean } = {}): string | undefined {
  const v = args[key];
  if (v === undefined || v === null) {
    if (opts.required) throw new ToolInputError(`"${key}" is required`);
    return undefined;
  }
  if (typeof v !== 'string') throw new ToolInputError(`"${key}" must be a string`);
  if (!opts.allowEmpty && v.trim().length === 0) {
    if (opts.required) throw new ToolInputError(`"${key}" must not be empty`);
    return undefined;
  }
  if (opts.max !== undefined && v.length > opts.max) throw new ToolInputError(`"${key}" is longer than ${opts.max} characters`);
  return v;
}

function bool(args: Args, key: string): boolean {
  const v = args[key];
  if (v === undefined || v === null) return false;
  if (typeof v !== 'boolean') throw new ToolInputError(`"${key}" must be true or false`);
  return v;
}

function int(args: Args, key: string, fallback: number, min: number, max: number): number {
  const v = args[key];
  if (v === undefined || v === null) return fallback;
  if (typeof v !== 'number' || !Number.isInteger(v)) throw new ToolInputError(`"${key}" must be a whole number`);
  return Math.min(Math.max(v, min), max);
}

function strings(args: Args, key: string): string[] | undefined {
  const v = args[key];
  if (v === undefined || v === null) return undefined;
  if (!Array.isArray(v) || v.some((x) => typeof x !== 'string')) throw new ToolInputError(`"${key}" must be a list of strings`);
  return v as string[];
}

function entities(args: Args): EntityRef[] | undefined {
  const v = args.entities;
  if (v === undefined || v === null) return undefined;
  if (!Array.isArray(v)) throw new ToolInputError('"entities" must be a list');
  return v.map((x) => {
    if (typeof x === 'string') return { name: x };
    if (typeof x === 'object' && x !== null && typeof (x as Args).name === 'string') {
      const kind = (x as Args).kind;
      if (kind !== undefined && typeof kind !== 'string') throw new ToolInputError('an entity "kind" must be a string');
      return { name: (x as Args).name as string, kind: kind as string | undefined };
    }
    throw new ToolInputError('each entity must be a name or an object with a "name"');
  });
}

function relations(args: Args): Relation[] | undefined {
  const v = args.relations;
  if (v === undefined || v === null) return undefined;
  if (!Array.isArray(v)) throw new ToolInputError('"relations" must be a list');
  return v.map((x) => {
    const r = x as Args;
    if (typeof r !== 'object' || r === null || typeof r.from !== 'string' || typeof r.to !== 'string' || typeof r.relation !== 'string') {
      throw new ToolInputError('each relation must be an object with string "from", "to" and "relation"');
    }
    return { from: r.from, to: r.to, relation: r.relation };
  });
}

function stringMap(args: Args, key: string): Record<string, string> | undefined {
  const v = args[key];
  if (v === undefined || v === null) return undefined;
  if (typeof v !== 'object' || Array.isArray(v) || Object.values(v as Args).some((x) => typeof x !== 'string')) {
    throw new ToolInputError(`"${key}" must be an object of string values`);
  }
  return v as Record<string, string>;
}

const S = (description: string) => ({ type: 'string', description });

const entitySchema = {
  type: 'array',
  description: 'Named things the memory talks about: names, or {name, kind}.',
  items: { anyOf: [{ type: 'string' }, { type: 'object', properties: { name: { type: 'string' }, kind: { type: 'string' } }, required: ['name'] }] },
};
const relationSchema = {
  type: 'array',
  description: 'Typed relations between entities, e.g. {from: "parser", to: "lexer", relation: "uses"}.',
  items: {
    type: 'object',
    properties: { from: { type: 'string' }, to: { type: 'string' }, relation: { type: 'string' } },
    required: ['from', 'to', 'relation'],
  },
};

const MAINTENANCE_INSTRUCTIONS = {
  reviewQueue:
    'Resolve each item with memory_resolve. action "noop" when both memories can be true; "invalidate" for a true contradiction (the newer memory wins unless you name the one to invalidate); "update" only for genuine duplicates (the older is superseded by the newer, optionally with a merged title/body).',
  promotionCandidates:
    'Often-read facts. Promote one only when it has grounding (code, docs or repeated evidence): memory_supersede it with type "rule" or "convention"; conventions need contrast evidence (the alternative was tried or rejected). Otherwise leave it.',
  underperformingRules:
    'Rules nobody has read for a long time. Demote (memory_supersede with type "knowledge") or memory_invalidate one only with real evidence that it is wrong or harmful; otherwise leave it.',
  failureCandidates:
    'Tasks that ended abandoned or failed without a post-mortem. Write one with memory_store: type "postmortem", tags ["task:<task id>"], the project, and a body naming the cause as one of environment, requirements, tooling, approach, external or unknown, what happened and what to do differently.',
  staleTasks:
    'Tasks still open after a long time without updates. When no agent works on one any more, close it with memory_supersede and status "abandoned"; otherwise leave it.',
};

const TOOLS: Tool[] = [
  {
    name: 'memory_bootstrap',
    description:
      'Start-of-session context for a project: its profile, curated memories (rules and conventions first), active and blocked tasks of other agents, recent runs and transcript sessions.',
    inputSchema: {
      type: 'object',
      properties: { project: S('The project folder (absolute path).'), limit: { type: 'integer', description: 'Most memories to return (default 30).' } },
      required: ['project'],
    },
    run: (a, { store }) => store.bootstrap(str(a, 'project', { required: true })!, int(a, 'limit', 30, 1, 200)),
  },
  {
    name: 'memory_store',
    description:
      'Store a memory: a finding, decision, convention, gotcha, task or record. Without force, an identical memory is not stored twice and its id is returned.',
    inputSchema: {
      type: 'object',
      properties: {
        type: S('Kind of memory, e.g. "knowledge", "decision", "convention", "rule", "gotcha", "task", "run", "postmortem".'),
        title: S('Short title.'),
        body: S('The memory itself.'),
        project: S('The project folder it belongs to; absent for memories that apply everywhere.'),
        agent: S('Who stores it.'),
        status: S('For tasks: "active", "blocked", "done" or "abandoned".'),
        tags: { type: 'array', items: { type: 'string' } },
        entities: entitySchema,
        relations: relationSchema,
        force: { type: 'boolean', description: 'Store even when an identical memory exists.' },
      },
      required: ['type', 'title', 'body'],
    },
    run: (a, ctx) => {
      const type = str(a, 'type', { required: true, max: 64 })!.trim();
      const entry: NewEntry = {
        type,
        title: str(a, 'title', { required: true, max: MAX_TITLE })!,
        body: str(a, 'body', { required: true, max: MAX_BODY, allowEmpty: true })!,
        project: str(a, 'project', { max: 4096 }) ?? null,
        agent: str(a, 'agent', { max: 200 }) ?? ctx.agent,
        status: str(a, 'status', { max: 64 }) ?? (type === 'task' ? 'active' : null),
        tags: strings(a, 'tags'),
        entities: entities(a),
        relations: relations(a),
      };
      const { entry: stored, deduplicated } = ctx.store.store(entry, bool(a, 'force'));
      return {
        id: stored.id,
        type: stored.type,
        title: stored.title,
        project: stored.project ?? undefined,
        status: stored.status ?? undefined,
        created_at: stored.created_at,
        deduplicated,
      };
    },
  },
  {
    name: 'memory_search',
    description: 'Full-text search of live memories, best matches first. An empty query lists the most recent ones.',
    inputSchema: {
      type: 'object',
      properties: {
        query: S('Words to look for.'),
        project: S('Only memories of this project.'),
        type: S('Only memories of this type.'),
        status: S('Only memories with this status (e.g. tasks that are "active").'),
        limit: { type: 'integer', description: 'Most results (default 10, at most 100).' },
        include_superseded: { type: 'boolean', description: 'Also search superseded and invalidated memories.' },
      },
    },
    run: (a, { store }) => ({
      results: store.search({
        query: str(a, 'query', { allowEmpty: true, max: 2000 }) ?? '',
        project: str(a, 'project'),
        type: str(a, 'type'),
        status: str(a, 'status'),
        limit: int(a, 'limit', 10, 1, 100),
        includeSuperseded: bool(a, 'include_superseded'),
      }),
    }),
  },
  {
    name: 'memory_get',
    description: 'Full text of memories by id.',
    inputSchema: {
      type: 'object',
      properties: { id: S('One memory id.'), ids: { type: 'array', items: { type: 'string' }, description: 'Several memory ids.' } },
    },
    run: (a, { store }) => {
      const ids = [...(str(a, 'id') !== undefined ? [str(a, 'id')!] : []), ...(strings(a, 'ids') ?? [])];
      if (ids.length === 0) throw new ToolInputError('give "id" or "ids"');
      if (ids.length > 100) throw new ToolInputError('at most 100 ids at once');
      const { found, missing } = store.getMany(ids);
      if (found.length === 0) throw new ToolInputError(`no memory with id ${missing.join(', ')}`);
      return { memories: found, missing };
    },
  },
  {
    name: 'memory_supersede',
    description:
      'Replace a memory by a corrected or updated one (the old one stays, marked superseded). Closing a task: give its id and status "done" or "abandoned".',
    inputSchema: {
      type: 'object',
      properties: {
        id: S('The memory to replace.'),
        title: S('New title (default: the old one).'),
        body: S('New text (default: the old one).'),
        type: S('New type (default: the old one).'),
        status: S('New status.'),
        project: S('New project.'),
        tags: { type: 'array', items: { type: 'string' } },
        entities: entitySchema,
        relations: relationSchema,
      },
      required: ['id'],
    },
    run: (a, ctx) => {
      const { entry, previous } = ctx.store.supersede(str(a, 'id', { required: true })!, {
        title: str(a, 'title', { max: MAX_TITLE }),
        body: str(a, 'body', { max: MAX_BODY, allowEmpty: true }),
        type: str(a, 'type', { max: 64 })?.trim(),
        status: str(a, 'status', { max: 64 }),
        project: str(a, 'project', { max: 4096 }),
        agent: str(a, 'agent', { max: 200 }) ?? ctx.agent ?? undefined,
        tags: strings(a, 'tags'),
        entities: entities(a),
        relations: relations(a),
      });
      return { id: entry.id, supersedes: previous.id, type: entry.type, title: entry.title, status: entry.status ?? undefined };
    },
  },
  {
    name: 'memory_invalidate',
    description: 'Mark a memory as no longer true. It disappears from search and bootstrap but stays on record.',
    inputSchema: {
      type: 'object',
      properties: { id: S('The memory.'), reason: S('Why it no longer holds.') },
      required: ['id', 'reason'],
    },
    run: (a, { store }) => {
      const e = store.invalidate(str(a, 'id', { required: true })!, str(a, 'reason', { required: true, max: 4000 })!);
      return { id: e.id, invalidated_at: e.invalidated_at, reason: e.invalid_reason };
    },
  },
  {
    name: 'memory_resolve',
    description: 'Resolve an item of the maintenance review queue: "noop", "invalidate" or "update".',
    inputSchema: {
      type: 'object',
      properties: {
        item_id: S('The review item (from memory_maintenance).'),
        action: { type: 'string', enum: ['noop', 'invalidate', 'update'] },
        invalidate: S('For "invalidate": which of the two memories to invalidate (default: the older).'),
        title: S('For "update": merged title.'),
        body: S('For "update": merged text.'),
        reason: S('Why.'),
      },
      required: ['item_id', 'action'],
    },
    run: (a, ctx) => {
      const { store } = ctx;
      const itemID = str(a, 'item_id', { required: true })!;
      const action = str(a, 'action', { required: true })!;
      const item = store.reviewItem(itemID);
      if (!item) throw new ToolInputError(`no review item with id ${itemID}`);
      if (item.resolved_at) throw new ToolInputError(`review item ${itemID} was already resolved (${item.resolution})`);
      const older = item.entry_a as string;
      const newer = item.entry_b as string;
      const reason = str(a, 'reason', { max: 4000 });
      switch (action) {
        case 'noop':
          store.markReviewed(itemID, 'noop');
          return { item_id: itemID, action, changed: [] };
        case 'invalidate': {
          const target = str(a, 'invalidate') ?? older;
          if (target !== older && target !== newer) throw new ToolInputError('"invalidate" must name one of the two memories of the item');
          const keep = target === older ? newer : older;
          store.invalidate(target, reason ?? `contradicted by ${keep}`);
          store.markReviewed(itemID, 'invalidate');
          return { item_id: itemID, action, changed: [target], kept: keep };
        }
        case 'update': {
          const title = str(a, 'title', { max: MAX_TITLE });
          const body = str(a, 'body', { max: MAX_BODY, allowEmpty: true });
          let keep = newer;
          if (title !== undefined || body !== undefined) {
            keep = store.supersede(newer, { title, body, agent: ctx.agent ?? undefined }).entry.id;
          }
          store.markSuperseded(older, keep);
          store.markReviewed(itemID, 'update');
          return { item_id: itemID, action, changed: [older], kept: keep };
        }
        default:
          throw new ToolInputError('"action" must be "noop", "invalidate" or "update"');
      }
    },
  },
  {
    name: 'memory_profile',
    description: "Read or change a project's profile: short key/value facts such as its build and test commands.",
    inputSchema: {
      type: 'object',
      properties: {
        project: S('The project folder.'),
        set: { type: 'object', additionalProperties: { type: 'string' }, description: 'Keys to set.' },
        unset: { type: 'array', items: { type: 'string' }, description: 'Keys to remove.' },
      },
      required: ['project'],
    },
    run: (a, { store }) => {
      const project = str(a, 'project', { required: true, max: 4096 })!;
      const set = stringMap(a, 'set') ?? {};
      const unset = strings(a, 'unset') ?? [];
      if (Object.keys(set).length === 0 && unset.length === 0) return { project, profile: store.profile(project) };
      return { project, profile: store.updateProfile(project, set, unset) };
    },
  },
  {
    name: 'memory_maintenance',
    description:
      'What needs tidying: reviewQueue, promotionCandidates, underperformingRules, failureCandidates and staleTasks, each with instructions.',
    inputSchema: {
      type: 'object',
      properties: {
        project: S('Only this project (default: all).'),
        limit: { type: 'integer', description: 'Most candidates per bucket (default 50).' },
        stale_days: { type: 'integer', description: 'Age in days after which rules and open tasks count as stale (default 30).' },
      },
    },
    run: (a, { store }) => {
      const buckets = store.maintenance(str(a, 'project') ?? null, int(a, 'limit', 50, 1, 500), int(a, 'stale_days', 30, 1, 3650));
      const out: Record<string, unknown> = {};
      for (const [name, rows] of Object.entries(buckets)) {
        const instructions = MAINTENANCE_INSTRUCTIONS[name as keyof typeof MAINTENANCE_INSTRUCTIONS];
        out[name] = rows.map((r) => ({ ...r, instructions }));
      }
      out.instructions = 'Work through the buckets in order; follow the instructions field of each candidate; when unsure, leave an item alone.';
      return out;
    },
  },
  {
    name: 'memory_relocate',
    description: 'Move every memory, transcript and profile of a project folder (and the folders below it) to a new folder.',
    inputSchema: {
      type: 'object',
      properties: { from: S('The old folder.'), to: S('The new folder.') },
      required: ['from', 'to'],
    },
    run: (a, { store }) => ({
      moved: store.relocate(str(a, 'from', { required: true, max: 4096 })!, str(a, 'to', { required: true, max: 4096 })!),
    }),
  },
  {
    name: 'session_search',
    description: 'Full-text search of the agents\' terminal transcripts. An empty query lists the latest messages.',
    inputSchema: {
      type: 'object',
      properties: {
        query: S('Words to look for.'),
        project: S('Only transcripts of this project.'),
        session_id: S('Only this session.'),
        limit: { type: 'integer', description: 'Most results (default 10, at most 100).' },
      },
    },
    run: (a, { store }) => ({
      results: store.searchSessions({
        query: str(a, 'query', { allowEmpty: true, max: 2000 }) ?? '',
        project: str(a, 'project'),
        sessionID: str(a, 'session_id'),
        limit: int(a, 'limit', 10, 1, 100),
      }),
    }),
  },
];

const BY_NAME = new Map(TOOLS.map((t) => [t.name, t]));

export function toolList(): { name: string; description: string; inputSchema: Record<string, unknown> }[] {
  return TOOLS.map(({ name, description, inputSchema }) => ({ name, description, inputSchema }));
}

export function hasTool(name: string): boolean {
  return BY_NAME.has(name);
}

// A tool's result, or the message of a failure the caller can mend (bad arguments, unknown id).
export function callTool(name: string, args: Args, ctx: ToolContext): { ok: true; value: unknown } | { ok: false; message: string } {
  const tool = BY_NAME.get(name);
  if (!tool) return { ok: false, message: `unknown tool ${name}` };
  try {
    return { ok: true, value: tool.run(args, ctx) };
  } catch (e) {
    if (e instanceof ToolInputError || e instanceof StoreError) return { ok: false, message: e.message };
    throw e;
  }
}
