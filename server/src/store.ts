// The memory database. Every statement is prepared with bound parameters; text from clients
// never becomes part of SQL. Full-text search goes through FTS5 with queries built from word
// tokens only, so no client text reaches the FTS query syntax either.
import { Buffer } from 'node:buffer';
import crypto from 'node:crypto';
import { fs } from './builtins.ts';
import path from 'node:path';
import { DatabaseSync } from 'node:sqlite';
import type { StatementSync } from 'node:sqlite';

export const SCHEMA_VERSION = 3;

// The filters a search takes, as tokens of the index's own column, so the full-text match finds
// only the rows that pass them: "p<hex of the project>0", "t<hex of the type>0", "s<hex of the
// status>0", and "gone0" on a superseded or invalidated memory. Hex keeps any folder, type or
// status one token; the trailing digit keeps the stemmer off it. The scope column is searched by these tokens only.
function scopeOf(row: string): string {
  return `(CASE WHEN ${row}.superseded_by IS NULL AND ${row}.invalidated_at IS NULL THEN '' ELSE 'gone0 ' END
    || CASE WHEN ${row}.project IS NULL THEN '' ELSE 'p' || hex(${row}.project) || '0 ' END
    || CASE WHEN ${row}.status IS NULL THEN '' ELSE 's' || hex(${row}.status) || '0 ' END
    || 't' || hex(${row}.type) || '0')`;
}

function scopeToken(kind: 'p' | 's' | 't', value: string): string {
  return `"${kind}${Buffer.from(value, 'utf8').toString('hex')}0"`;
}

export const SCHEMA = `
CREATE TABLE IF NOT EXISTS entries (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  type TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL DEFAULT '',
  project TEXT,
  agent TEXT,
  status TEXT,
  tags TEXT NOT NULL DEFAULT '[]',
  summary TEXT,
  pane_id TEXT,
  pane_name TEXT,
  tab_id TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  superseded_by TEXT,
  invalidated_at TEXT,
  invalid_reason TEXT,
  access_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS entries_by_project ON entries(project, type, updated_at);
CREATE INDEX IF NOT EXISTS entries_by_pane ON entries(pane_id) WHERE pane_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS entries_by_project_time ON entries(project, updated_at);
CREATE INDEX IF NOT EXISTS entries_by_time ON entries(updated_at);
CREATE INDEX IF NOT EXISTS entries_by_type ON entries(type, status);
CREATE INDEX IF NOT EXISTS entries_by_status ON entries(status, updated_at) WHERE status IS NOT NULL;
CREATE INDEX IF NOT EXISTS entries_by_project_status ON entries(project, status, updated_at) WHERE status IS NOT NULL;
CREATE VIEW IF NOT EXISTS entries_search_source AS
  SELECT seq, title, body, ${scopeOf('entries')} AS scope FROM entries;
CREATE VIRTUAL TABLE IF NOT EXISTS entries_fts USING fts5(
  title, body, scope, content='entries_search_source', content_rowid='seq', tokenize='porter unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS entries_fts_insert AFTER INSERT ON entries BEGIN
  INSERT INTO entries_fts(rowid, title, body, scope) VALUES (new.seq, new.title, new.body, ${scopeOf('new')});
END;
CREATE TRIGGER IF NOT EXISTS entries_fts_delete AFTER DELETE ON entries BEGIN
  INSERT INTO entries_fts(entries_fts, rowid, title, body, scope) VALUES ('delete', old.seq, old.title, old.body, ${scopeOf('old')});
END;
CREATE TRIGGER IF NOT EXISTS entries_fts_update AFTER UPDATE OF title, body, project, type, status, superseded_by, invalidated_at ON entries
  WHEN old.title IS NOT new.title OR old.body IS NOT new.body OR old.project IS NOT new.project OR old.type IS NOT new.type
    OR old.status IS NOT new.status OR old.superseded_by IS NOT new.superseded_by OR old.invalidated_at IS NOT new.invalidated_at BEGIN
  INSERT INTO entries_fts(entries_fts, rowid, title, body, scope) VALUES ('delete', old.seq, old.title, old.body, ${scopeOf('old')});
  INSERT INTO entries_fts(rowid, title, body, scope) VALUES (new.seq, new.title, new.body, ${scopeOf('new')});
END;

CREATE TABLE IF NOT EXISTS entities (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS entities_by_name ON entities(name COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS edges (
  src TEXT NOT NULL,
  dst TEXT NOT NULL,
  relation TEXT NOT NULL,
  entry_id TEXT,
  created_at TEXT NOT NULL,
  UNIQUE(src, dst, relation)
);
CREATE TABLE IF NOT EXISTS mentions (
  entry_id TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  PRIMARY KEY(entry_id, entity_id)
);

CREATE TABLE IF NOT EXISTS pane_runtime (
  pane_id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  summary TEXT NOT NULL,
  pane_name TEXT,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS session_messages (
  seq INTEGER PRIMARY KEY,
  session_id TEXT NOT NULL,
  pane_id TEXT NOT NULL,
  agent TEXT NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  project TEXT,
  pane_name TEXT,
  tab_id TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS session_messages_by_session ON session_messages(session_id, seq);
CREATE INDEX IF NOT EXISTS session_messages_by_project ON session_messages(project, seq);
CREATE VIRTUAL TABLE IF NOT EXISTS session_fts USING fts5(
  content, content='session_messages', content_rowid='seq', tokenize='porter unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS session_fts_insert AFTER INSERT ON session_messages BEGIN
  INSERT INTO session_fts(rowid, content) VALUES (new.seq, new.content);
END;
CREATE TRIGGER IF NOT EXISTS session_fts_delete AFTER DELETE ON session_messages BEGIN
  INSERT INTO session_fts(session_fts, rowid, content) VALUES ('delete', old.seq, old.content);
END;

CREATE TABLE IF NOT EXISTS profiles (
  project TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY(project, key)
);

CREATE TABLE IF NOT EXISTS review_queue (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  entry_a TEXT NOT NULL,
  entry_b TEXT NOT NULL,
  created_at TEXT NOT NULL,
  resolved_at TEXT,
  resolution TEXT,
  UNIQUE(entry_a, entry_b)
);
`;

export class StoreError extends Error {}

export interface Entry {
  id: string;
  type: string;
  title: string;
  body: string;
  project: string | null;
  agent: string | null;
  status: string | null;
  tags: string[];
  summary: string | null;
  pane_id: string | null;
  pane_name: string | null;
  tab_id: string | null;
  created_at: string;
  updated_at: string;
  superseded_by: string | null;
  invalidated_at: string | null;
  invalid_reason: string | null;
}

export interface EntityRef {
  name: string;
  kind?: string;
}

export interface Relation {
  from: string;
  to: string;
  relation: string;
}

export interface NewEntry {
  type: string;
  title: string;
  body: string;
  project?: string | null;
  agent?: string | null;
  status?: string | null;
  tags?: string[];
  summary?: string | null;
  pane_id?: string | null;
  pane_name?: string | null;
  tab_id?: string | null;
  entities?: EntityRef[];
  relations?: Relation[];
}

export interface SearchOptions {
  query: string;
  project?: string | null;
  type?: string | null;
  status?: string | null;
  limit?: number;
  includeSuperseded?: boolean;
}

export interface SearchHit {
  id: string;
  type: string;
  title: string;
  snippet: string;
  project: string | null;
  status: string | null;
  updated_at: string;
}

export interface SessionHit {
  session_id: string;
  pane_id: string;
  agent: string;
  project: string | null;
  pane_name: string | null;
  created_at: string;
  snippet: string;
}

export function now(): string {
  return new Date().toISOString();
}

export function newID(): string {
  return crypto.randomUUID();
}

// "/work/app/" and "/work/app" are the same project.
export function normalizeProject(project: string | null | undefined): string | null {
  if (project === null || project === undefined) return null;
  let p = project.trim();
  while (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  return p.length > 0 ? p : null;
}

// Word tokens of a query, each quoted for FTS5 (the index stems words, so "compiling" finds
// "compiled"). Anything that is not a letter, digit or underscore separates tokens, so operators
// and quotes typed by a client are inert.
function ftsWords(query: string): string[] {
  return (query.match(/[\p{L}\p{N}_]+/gu) ?? []).slice(0, 32);
}

export function ftsQuery(query: string, joiner: 'AND' | 'OR'): string | null {
  const words = ftsWords(query);
  if (words.length === 0) return null;
  return words.map((w) => `"${w}"`).join(` ${joiner} `);
}

function normalizeText(text: string): string {
  return text.normalize('NFC').toLowerCase().replace(/\s+/g, ' ').trim();
}

type Row = Record<string, unknown>;

function toEntry(row: Row): Entry {
  let tags: string[] = [];
  try {
    const parsed = JSON.parse(String(row.tags ?? '[]'));
    if (Array.isArray(parsed)) tags = parsed.filter((t) => typeof t === 'string');
  } catch {
    tags = [];
  }
  return {
    id: row.id as string,
    type: row.type as string,
    title: row.title as string,
    body: row.body as string,
    project: (row.project as string | null) ?? null,
    agent: (row.agent as string | null) ?? null,
    status: (row.status as string | null) ?? null,
    tags,
    summary: (row.summary as string | null) ?? null,
    pane_id: (row.pane_id as string | null) ?? null,
    pane_name: (row.pane_name as string | null) ?? null,
    tab_id: (row.tab_id as string | null) ?? null,
    created_at: row.created_at as string,
    updated_at: row.updated_at as string,
    superseded_by: (row.superseded_by as string | null) ?? null,
    invalidated_at: (row.invalidated_at as string | null) ?? null,
    invalid_reason: (row.invalid_reason as string | null) ?? null,
  };
}

const LIVE = 'superseded_by IS NULL AND invalidated_at IS NULL';
// How many of the newest matches a search ranks.
const RANK_CANDIDATES = 300;
const LIVE_E = 'e.superseded_by IS NULL AND e.invalidated_at IS NULL';

// What is kept of agents' transcripts: the last 30 days, and at most about 50 MB of text (the
// oldest lines go first). Settings says the same to the user.
export const TRANSCRIPT_LIMITS = { days: 30, characters: 50 * 1024 * 1024 };
export type TranscriptLimits = typeof TRANSCRIPT_LIMITS;
const AGE_PRUNE_INTERVAL_MS = 60 * 60 * 1000;

// The ranking function that keeps each word's count of rows between searches (native/rank.cpp),
// shipped beside the server's sources.
export const RANK_LIBRARY = path.join(import.meta.dirname, '..', 'kestrune-rank.so');

export class MemoryStore {
  readonly db: DatabaseSync;
  private readonly cache = new Map<string, StatementSync>();
  private readonly transcriptLimits: TranscriptLimits;
  private transcriptCharacters = 0;
  private lastAgePrune = 0;
  // Whether searches rank with the loaded function; else with FTS5's bm25, the same scores
  // found more slowly.
  private readonly cachedRank: boolean;

  constructor(dbPath: string, transcriptLimits: TranscriptLimits = TRANSCRIPT_LIMITS, rankLibrary: string | null = RANK_LIBRARY) {
    this.transcriptLimits = transcriptLimits;
    const withRank = rankLibrary !== null && fs.existsSync(rankLibrary);
    this.db = new DatabaseSync(dbPath, { allowExtension: withRank });
    this.cachedRank = withRank && this.loadRank(rankLibrary);
    // Another process (a second server, the graph reader) may hold the file: wait, don't fail.
    this.db.exec('PRAGMA busy_timeout = 10000');
    this.db.exec('PRAGMA journal_mode = WAL');
    this.db.exec('PRAGMA synchronous = NORMAL');
    this.transaction(() => {
      // A file of the first schema has a text index without the scope column, one of the second
      // a scope without the status: the index is built again from the memories, which stay as
      // they are, and the view and triggers that make the scope are made anew.
      const fts = this.db.prepare(`SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'entries_fts'`).get() as Row | undefined;
      const version = Number((this.db.prepare('PRAGMA user_version').get() as Row).user_version);
      const rebuild = fts !== undefined && version < 3;
      if (rebuild) {
        for (const trigger of ['entries_fts_insert', 'entries_fts_delete', 'entries_fts_update']) this.db.exec(`DROP TRIGGER IF EXISTS ${trigger}`);
        this.db.exec('DROP VIEW IF EXISTS entries_search_source');
        if (!String(fts.sql).includes('scope')) this.db.exec('DROP TABLE entries_fts');
      }
      this.db.exec(SCHEMA);
      if (rebuild) this.db.exec(`INSERT INTO entries_fts(entries_fts) VALUES ('rebuild')`);
      // Titles weigh four times the body, the scope nothing; ORDER BY rank then ranks inside the
      // index, which is much faster than sorting on bm25() after the join.
      this.db.exec(`INSERT INTO entries_fts(entries_fts, rank) VALUES ('rank', 'bm25(4.0, 1.0, 0.0)')`);
      this.db.exec(`PRAGMA user_version = ${SCHEMA_VERSION}`);
      // Plain shells are never recorded; what an earlier version took from them goes.
      this.db.exec(`DELETE FROM session_messages WHERE agent = 'terminal'`);
    });
    this.transcriptCharacters = Number((this.db.prepare('SELECT coalesce(sum(length(content)), 0) AS n FROM session_messages').get() as Row).n);
    this.pruneTranscripts(Date.now());
  }

  // Drops transcript lines older than the age limit, then the oldest ones past the size limit.
  private pruneTranscripts(nowMs: number): void {
    const limits = this.transcriptLimits;
    if (nowMs - this.lastAgePrune >= AGE_PRUNE_INTERVAL_MS) {
      this.lastAgePrune = nowMs;
      const cutoff = new Date(nowMs - limits.days * 86_400_000).toISOString();
      if (this.stmt('DELETE FROM session_messages WHERE created_at < ?').run(cutoff).changes > 0) this.recountTranscripts();
    }
    if (this.transcriptCharacters <= limits.characters) return;
    // Down to nine tenths of the limit, so that this runs once per tenth of it at most.
    const keep = Math.floor(limits.characters * 0.9);
    const last = this.stmt(
      `SELECT seq FROM (SELECT seq, sum(length(content)) OVER (ORDER BY seq DESC) AS kept FROM session_messages)
        WHERE kept > ? ORDER BY seq DESC LIMIT 1`,
    ).get(keep) as Row | undefined;
    if (last) this.stmt('DELETE FROM session_messages WHERE seq <= ?').run(last.seq as number);
    this.recountTranscripts();
  }

  private recountTranscripts(): void {
    this.transcriptCharacters = Number((this.stmt('SELECT coalesce(sum(length(content)), 0) AS n FROM session_messages').get() as Row).n);
  }

  close(): void {
    this.cache.clear();
    this.db.close();
  }

  private stmt(sql: string): StatementSync {
    let s = this.cache.get(sql);
    if (!s) {
      s = this.db.prepare(sql);
      this.cache.set(sql, s);
    }
    return s;
  }

  // BEGIN IMMEDIATE takes the write lock up front, so two writers queue on busy_timeout instead
  // of one failing when it upgrades a read lock.
  transaction<T>(fn: () => T): T {
    this.db.exec('BEGIN IMMEDIATE');
    try {
      const result = fn();
      this.db.exec('COMMIT');
      return result;
    } catch (e) {
      if (this.db.isTransaction) this.db.exec('ROLLBACK');
      throw e;
    }
  }

  // ---- entries ----

  getEntry(id: string): Entry | null {
    const row = this.stmt('SELECT * FROM entries WHERE id = ?').get(id) as Row | undefined;
    return row ? toEntry(row) : null;
  }

  // The live end of a supersede chain: an agent may have superseded a task the application
  // still knows by its first id.
  liveHead(id: string): Entry | null {
    let entry = this.getEntry(id);
    for (let hops = 0; entry && entry.superseded_by && hops < 1000; hops++) {
      entry = this.getEntry(entry.superseded_by);
    }
    return entry && !entry.superseded_by ? entry : null;
  }

  private insertEntry(e: NewEntry, id = newID()): Entry {
    const t = now();
    this.stmt(
      `INSERT INTO entries (id, type, title, body, project, agent, status, tags, summary, pane_id,
         pane_name, tab_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    ).run(
      id,
      e.type,
      e.title,
      e.body,
      normalizeProject(e.project),
      e.agent ?? null,
      e.status ?? null,
      JSON.stringify(e.tags ?? []),
      e.summary ?? null,
      e.pane_id ?? null,
      e.pane_name ?? null,
      e.tab_id ?? null,
      t,
      t,
    );
    this.linkEntities(id, e.entities ?? [], e.relations ?? []);
    return this.getEntry(id)!;
  }

  private entityID(ref: EntityRef): string {
    const name = ref.name.trim();
    const existing = this.stmt('SELECT id FROM entities WHERE name = ? COLLATE NOCASE').get(name) as Row | undefined;
    if (existing) return existing.id as string;
    const id = newID();
    this.stmt('INSERT INTO entities (id, name, kind, created_at) VALUES (?, ?, ?, ?)').run(
      id,
      name,
      ref.kind && ref.kind.trim().length > 0 ? ref.kind.trim() : 'concept',
      now(),
    );
    return id;
  }

  private linkEntities(entryID: string, entities: EntityRef[], relations: Relation[]): void {
    for (const ref of entities) {
      if (ref.name.trim().length === 0) continue;
      this.stmt('INSERT OR IGNORE INTO mentions (entry_id, entity_id) VALUES (?, ?)').run(entryID, this.entityID(ref));
    }
    for (const r of relations) {
      if (r.from.trim().length === 0 || r.to.trim().length === 0 || r.relation.trim().length === 0) continue;
      const src = this.entityID({ name: r.from });
      const dst = this.entityID({ name: r.to });
      this.stmt('INSERT OR IGNORE INTO mentions (entry_id, entity_id) VALUES (?, ?)').run(entryID, src);
      this.stmt('INSERT OR IGNORE INTO mentions (entry_id, entity_id) VALUES (?, ?)').run(entryID, dst);
      this.stmt('INSERT OR IGNORE INTO edges (src, dst, relation, entry_id, created_at) VALUES (?, ?, ?, ?, ?)').run(
        src,
        dst,
        r.relation.trim(),
        entryID,
        now(),
      );
    }
  }

  // Stores a memory. Without `force`, an identical live memory (same type, project, title and
  // body; tasks excepted) is returned instead of a copy. A live memory with the same title but other text is
  // queued for review as a possible conflict; a forced exact copy as a duplicate.
  store(e: NewEntry, force: boolean): { entry: Entry; deduplicated: boolean } {
    return this.transaction(() => {
      const project = normalizeProject(e.project);
      const sameTitle = this.stmt(
        `SELECT * FROM entries WHERE type = ? AND project IS ? AND ${LIVE} AND title = ? ORDER BY seq DESC LIMIT 20`,
      ).all(e.type, project, e.title) as Row[];
      const normTitle = normalizeText(e.title);
      const normBody = normalizeText(e.body);
      const candidates = sameTitle.map(toEntry).filter((c) => normalizeText(c.title) === normTitle);
      const identical = candidates.find((c) => normalizeText(c.body) === normBody);
      // Every session is a task of its own, however alike their texts.
      if (identical && !force && e.type !== 'task') return { entry: identical, deduplicated: true };
      const entry = this.insertEntry({ ...e, project });
      // Tasks and run records repeat titles by nature; only knowledge is reviewed.
      if (e.type !== 'task' && e.type !== 'run') {
        const other = identical ?? candidates[0];
        if (other) this.queueReview(identical ? 'duplicate' : 'conflict', other.id, entry.id);
      }
      return { entry, deduplicated: false };
    });
  }

  private queueReview(kind: string, a: string, b: string): void {
    this.stmt('INSERT OR IGNORE INTO review_queue (id, kind, entry_a, entry_b, created_at) VALUES (?, ?, ?, ?, ?)').run(
      newID(),
      kind,
      a,
      b,
      now(),
    );
  }

  // Replaces a live memory by a new one built from it and the given changes.
  supersede(id: string, changes: Partial<NewEntry>): { entry: Entry; previous: Entry } {
    return this.transaction(() => {
      const previous = this.getEntry(id);
      if (!previous) throw new StoreError(`no memory with id ${id}`);
      if (previous.superseded_by) throw new StoreError(`memory ${id} was already superseded by ${previous.superseded_by}`);
      const entry = this.insertEntry({
        type: changes.type ?? previous.type,
        title: changes.title ?? previous.title,
        body: changes.body ?? previous.body,
        project: changes.project !== undefined ? changes.project : previous.project,
        agent: changes.agent ?? previous.agent,
        status: changes.status ?? previous.status,
        tags: changes.tags ?? previous.tags,
        summary: changes.summary ?? previous.summary,
        pane_id: previous.pane_id,
        pane_name: previous.pane_name,
        tab_id: previous.tab_id,
        entities: changes.entities,
        relations: changes.relations,
      });
      this.stmt('INSERT OR IGNORE INTO mentions (entry_id, entity_id) SELECT ?, entity_id FROM mentions WHERE entry_id = ?').run(
        entry.id,
        id,
      );
      this.stmt('UPDATE entries SET superseded_by = ?, updated_at = ? WHERE id = ?').run(entry.id, now(), id);
      this.stmt(`UPDATE review_queue SET resolved_at = ?, resolution = 'superseded' WHERE resolved_at IS NULL AND (entry_a = ? OR entry_b = ?)`).run(
        now(),
        id,
        id,
      );
      return { entry, previous: this.getEntry(id)! };
    });
  }

  // A duplicate folded into the memory that stays.
  markSuperseded(id: string, by: string): void {
    this.transaction(() => {
      this.stmt('UPDATE entries SET superseded_by = ?, updated_at = ? WHERE id = ? AND superseded_by IS NULL').run(by, now(), id);
      this.stmt(`UPDATE review_queue SET resolved_at = ?, resolution = 'superseded' WHERE resolved_at IS NULL AND (entry_a = ? OR entry_b = ?)`).run(
        now(),
        id,
        id,
      );
    });
  }

  invalidate(id: string, reason: string): Entry {
    return this.transaction(() => {
      const entry = this.getEntry(id);
      if (!entry) throw new StoreError(`no memory with id ${id}`);
      if (!entry.invalidated_at) {
        const t = now();
        this.stmt('UPDATE entries SET invalidated_at = ?, invalid_reason = ?, updated_at = ? WHERE id = ?').run(t, reason, t, id);
        this.stmt(`UPDATE review_queue SET resolved_at = ?, resolution = 'invalidated' WHERE resolved_at IS NULL AND (entry_a = ? OR entry_b = ?)`).run(
          t,
          id,
          id,
        );
      }
      return this.getEntry(id)!;
    });
  }

  getMany(ids: string[]): { found: (Entry & { entities: { name: string; kind: string }[] })[]; missing: string[] } {
    return this.transaction(() => {
      const found: (Entry & { entities: { name: string; kind: string }[] })[] = [];
      const missing: string[] = [];
      for (const id of ids) {
        const entry = this.getEntry(id);
        if (!entry) {
          missing.push(id);
          continue;
        }
        this.stmt('UPDATE entries SET access_count = access_count + 1 WHERE id = ?').run(id);
        const entities = this.stmt(
          'SELECT n.name, n.kind FROM mentions m JOIN entities n ON n.id = m.entity_id WHERE m.entry_id = ? ORDER BY n.name',
        ).all(id) as { name: string; kind: string }[];
        found.push({ ...entry, entities: entities.map((r) => ({ name: r.name, kind: r.kind })) });
      }
      return { found, missing };
    });
  }

  search(o: SearchOptions): SearchHit[] {
    const limit = Math.min(Math.max(o.limit ?? 10, 1), 100);
    const project = normalizeProject(o.project);
    const type = o.type ?? null;
    const status = o.status ?? null;
    const all = ftsQuery(o.query, 'AND');
    if (all === null) {
      // Only the filters given go into the statement, so the planner walks the index of the
      // project or the status by time and a project with few notes reads only those.
      const filters = [o.includeSuperseded ? null : LIVE_E, project === null ? null : 'e.project = ?', type === null ? null : 'e.type = ?', status === null ? null : 'e.status = ?'];
      const where = filters.filter((f) => f !== null).join(' AND ') || '1';
      const params = [project, type, status].filter((v) => v !== null) as string[];
      const rows = this.stmt(
        `SELECT e.id, e.type, e.title, substr(e.body, 1, 200) AS snippet, e.project, e.status, e.updated_at
           FROM entries e WHERE ${where} ORDER BY e.updated_at DESC, e.seq DESC LIMIT ?`,
      ).all(...params, limit) as unknown as SearchHit[];
      return rows.map((r) => ({ ...r }));
    }
    // The filters go inside the match, as tokens of the scope column: a project with no
    // memories, or common words in one project or of one status, then read no rows the filters
    // would drop.
    const scope =
      (project === null ? '' : ` AND scope : ${scopeToken('p', project)}`) +
      (type === null ? '' : ` AND scope : ${scopeToken('t', type)}`) +
      (status === null ? '' : ` AND scope : ${scopeToken('s', status)}`);
    const gone = o.includeSuperseded ? '' : ' NOT scope : "gone0"';
    const matching = (words: string) => `((${words})${scope})${gone}`;
    const rank = (words: string) => this.rankedMatches(matching(words), words, ftsWords(o.query).join(' '), limit);
    let rows = rank(all);
    // No memory holds every word: rank those that hold any of them.
    if (rows.length === 0) {
      const any = ftsQuery(o.query, 'OR')!;
      if (any !== all) rows = rank(any);
    }
    return rows;
  }

  private loadRank(library: string): boolean {
    try {
      this.db.loadExtension(library);
      return true;
    } catch (e) {
      console.error(`memory server: ranking with SQLite's bm25, ${library} did not load: ${(e as Error).message}`);
      return false;
    } finally {
      // Nothing loads code into this database after it: not SQL, not a later call.
      this.db.enableLoadExtension(false);
    }
  }

  // The best `limit` matches by bm25 among the newest RANK_CANDIDATES that pass the filters: a
  // query of common words matches most of the table, and scoring every match costs far more than
  // the answer is worth. Rows are read for those returned only, and snippets made for them.
  // FTS5's bm25 counts the rows that hold each word at every search, which for common words is
  // most of its time; the loaded function gives the same scores from counts kept between
  // searches. It takes the query's words in the order of the match's phrases.
  private rankedMatches(match: string, words: string, phraseWords: string, limit: number): SearchHit[] {
    const score = this.cachedRank ? 'kestrune_bm25(entries_fts, ?4, 4.0, 1.0, 0.0)' : 'bm25(entries_fts, 4.0, 1.0, 0.0)';
    const ranked = this.stmt(
      `SELECT e.seq, e.id, e.type, e.title, e.project, e.status, e.updated_at
         FROM (SELECT rowid AS seq, ${score} AS score FROM entries_fts
                WHERE entries_fts MATCH ?1 ORDER BY rowid DESC LIMIT ?2) c JOIN entries e ON e.seq = c.seq
        ORDER BY c.score, c.seq DESC LIMIT ?3`,
    ).all(...(this.cachedRank ? [match, RANK_CANDIDATES, limit, phraseWords] : [match, RANK_CANDIDATES, limit])) as Row[];
    const snippet = this.stmt(
      // A number binds as a real, which the index would not take as a rowid.
      `SELECT snippet(entries_fts, 1, '[', ']', '…', 16) AS snippet FROM entries_fts
        WHERE entries_fts MATCH ? AND entries_fts.rowid = CAST(? AS INTEGER)`,
    );
    return ranked.map((r) => ({
      id: r.id as string,
      type: r.type as string,
      title: r.title as string,
      snippet: String((snippet.get(words, r.seq as number) as Row | undefined)?.snippet ?? ''),
      project: (r.project as string | null) ?? null,
      status: (r.status as string | null) ?? null,
      updated_at: r.updated_at as string,
    }));
  }

  // ---- launch tasks and pane status ----

  closeTask(id: string, status: string, fields: { summary: string | null; pane_name: string | null; tab_id: string | null }): Entry | null {
    return this.transaction(() => {
      const task = this.liveHead(id);
      if (!task || task.type !== 'task') return null;
      this.stmt(
        `UPDATE entries SET status = ?, summary = COALESCE(?, summary), pane_name = COALESCE(?, pane_name),
           tab_id = COALESCE(?, tab_id), updated_at = ? WHERE id = ?`,
      ).run(status, fields.summary, fields.pane_name, fields.tab_id, now(), task.id);
      return this.getEntry(task.id);
    });
  }

  setPaneStatus(paneID: string, status: string, summary: string, paneName: string | null): void {
    this.transaction(() => {
      const t = now();
      this.stmt(
        `INSERT INTO pane_runtime (pane_id, status, summary, pane_name, updated_at) VALUES (?, ?, ?, ?, ?)
         ON CONFLICT(pane_id) DO UPDATE SET status = excluded.status, summary = excluded.summary,
           pane_name = COALESCE(excluded.pane_name, pane_name), updated_at = excluded.updated_at`,
      ).run(paneID, status, summary, paneName, t);
      // The pane's open task shows whether its agent works or waits for the user.
      if (status === 'active' || status === 'blocked') {
        this.stmt(
          `UPDATE entries SET status = ?, pane_name = COALESCE(?, pane_name), updated_at = ?
            WHERE type = 'task' AND pane_id = ? AND status IN ('active', 'blocked') AND ${LIVE}`,
        ).run(status, paneName, t, paneID);
      }
    });
  }

  paneStatus(paneID: string): Row | null {
    return (this.stmt('SELECT * FROM pane_runtime WHERE pane_id = ?').get(paneID) as Row | undefined) ?? null;
  }

  // ---- transcripts ----

  addSessionMessage(m: {
    session_id: string;
    pane_id: string;
    agent: string;
    role: string;
    content: string;
    project: string | null;
    pane_name: string | null;
    tab_id: string | null;
  }): void {
    this.transaction(() => {
      this.stmt(
        `INSERT INTO session_messages (session_id, pane_id, agent, role, content, project, pane_name, tab_id, created_at)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      ).run(m.session_id, m.pane_id, m.agent, m.role, m.content, normalizeProject(m.project), m.pane_name, m.tab_id, now());
      this.transcriptCharacters += m.content.length;
      this.pruneTranscripts(Date.now());
    });
  }

  searchSessions(o: { query: string; project?: string | null; sessionID?: string | null; limit?: number }): SessionHit[] {
    const limit = Math.min(Math.max(o.limit ?? 10, 1), 100);
    const params = [normalizeProject(o.project), o.sessionID ?? null];
    const filters = '(?1 IS NULL OR s.project = ?1) AND (?2 IS NULL OR s.session_id = ?2)';
    const columns = 's.session_id, s.pane_id, s.agent, s.project, s.pane_name, s.created_at';
    const all = ftsQuery(o.query, 'AND');
    if (all === null) {
      return this.stmt(
        `SELECT ${columns}, substr(s.content, max(1, length(s.content) - 400)) AS snippet
           FROM session_messages s WHERE ${filters} ORDER BY s.seq DESC LIMIT ?3`,
      ).all(...params, limit) as unknown as SessionHit[];
    }
    const sql = `SELECT ${columns}, snippet(session_fts, 0, '[', ']', '…', 24) AS snippet
                   FROM session_fts JOIN session_messages s ON s.seq = session_fts.rowid
                  WHERE session_fts MATCH ?4 AND ${filters} ORDER BY session_fts.rank LIMIT ?3`;
    let rows = this.stmt(sql).all(...params, limit, all) as unknown as SessionHit[];
    if (rows.length === 0) {
      const any = ftsQuery(o.query, 'OR')!;
      if (any !== all) rows = this.stmt(sql).all(...params, limit, any) as unknown as SessionHit[];
    }
    return rows;
  }

  // ---- bootstrap, profile, maintenance ----

  profile(project: string): Record<string, string> {
    const rows = this.stmt('SELECT key, value FROM profiles WHERE project = ? ORDER BY key').all(project) as Row[];
    const out: Record<string, string> = {};
    for (const r of rows) out[r.key as string] = r.value as string;
    return out;
  }

  updateProfile(project: string, set: Record<string, string>, unset: string[]): Record<string, string> {
    return this.transaction(() => {
      const t = now();
      for (const [key, value] of Object.entries(set)) {
        this.stmt(
          `INSERT INTO profiles (project, key, value, updated_at) VALUES (?, ?, ?, ?)
           ON CONFLICT(project, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at`,
        ).run(project, key, value, t);
      }
      for (const key of unset) this.stmt('DELETE FROM profiles WHERE project = ? AND key = ?').run(project, key);
      return this.profile(project);
    });
  }

  bootstrap(projectIn: string, limit: number): Record<string, unknown> {
    const project = normalizeProject(projectIn);
    const brief = (r: Row) => ({
      id: r.id,
      type: r.type,
      title: r.title,
      body: String(r.body).length > 600 ? String(r.body).slice(0, 600) + '…' : r.body,
      status: r.status ?? undefined,
      project: r.project ?? undefined,
      updated_at: r.updated_at,
    });
    // Standing rules first, then what was learnt most recently; memories without a project
    // apply everywhere.
    const memories = this.stmt(
      `SELECT * FROM entries WHERE ${LIVE} AND type NOT IN ('task', 'run') AND (project = ? OR project IS NULL)
        ORDER BY CASE type WHEN 'rule' THEN 0 WHEN 'convention' THEN 1 WHEN 'decision' THEN 2 WHEN 'gotcha' THEN 3 ELSE 4 END,
                 updated_at DESC, seq DESC LIMIT ?`,
    ).all(project, limit) as Row[];
    const tasks = this.stmt(
      `SELECT * FROM entries WHERE ${LIVE} AND type = 'task' AND status IN ('active', 'blocked') AND project = ?
        ORDER BY updated_at DESC, seq DESC LIMIT 50`,
    ).all(project) as Row[];
    const runs = this.stmt(
      `SELECT * FROM entries WHERE ${LIVE} AND type = 'run' AND project = ? ORDER BY updated_at DESC, seq DESC LIMIT 5`,
    ).all(project) as Row[];
    const sessions = this.stmt(
      `SELECT session_id, agent, pane_name, max(created_at) AS last_at, count(*) AS messages FROM session_messages
        WHERE project = ? GROUP BY session_id ORDER BY last_at DESC LIMIT 5`,
    ).all(project) as Row[];
    const openReviews = this.stmt('SELECT count(*) AS n FROM review_queue WHERE resolved_at IS NULL').get() as Row;
    return {
      project,
      profile: project ? this.profile(project) : {},
      memories: memories.map(brief),
      tasks: {
        active: tasks.filter((t) => t.status === 'active').map((t) => ({ ...brief(t), agent: t.agent ?? undefined, pane_name: t.pane_name ?? undefined })),
        blocked: tasks.filter((t) => t.status === 'blocked').map((t) => ({ ...brief(t), agent: t.agent ?? undefined, pane_name: t.pane_name ?? undefined })),
      },
      recentRuns: runs.map((r) => ({ id: r.id, title: r.title, updated_at: r.updated_at })),
      recentSessions: sessions.map((s) => ({ ...s })),
      openReviewItems: Number(openReviews.n),
    };
  }

  reviewItem(id: string): Row | null {
    return (this.stmt('SELECT * FROM review_queue WHERE id = ?').get(id) as Row | undefined) ?? null;
  }

  markReviewed(id: string, resolution: string): void {
    this.stmt('UPDATE review_queue SET resolved_at = ?, resolution = ? WHERE id = ?').run(now(), resolution, id);
  }

  maintenance(projectIn: string | null, limit: number, staleDays: number): Record<string, Row[]> {
    const project = normalizeProject(projectIn);
    // The janitor may know only the project's slug, its last folder name.
    const matches = (column: string) => `(${column} = ?1 OR substr(${column}, -length(?1) - 1) = '/' || ?1)`;
    const inProject = `(?1 IS NULL OR ${matches('e.project')})`;
    const reviewQueue = this.stmt(
      `SELECT q.id AS item_id, q.kind, q.created_at,
              a.id AS a_id, a.title AS a_title, a.body AS a_body, a.created_at AS a_created,
              b.id AS b_id, b.title AS b_title, b.body AS b_body, b.created_at AS b_created
         FROM review_queue q JOIN entries a ON a.id = q.entry_a JOIN entries b ON b.id = q.entry_b
        WHERE q.resolved_at IS NULL AND (?1 IS NULL OR ${matches('a.project')} OR ${matches('b.project')})
        ORDER BY q.created_at LIMIT ?2`,
    ).all(project, limit) as Row[];
    const promotionCandidates = this.stmt(
      `SELECT e.id, e.type, e.title, e.body, e.project, e.access_count FROM entries e
        WHERE ${LIVE_E} AND e.type NOT IN ('task', 'run', 'rule', 'convention', 'postmortem')
          AND e.access_count >= 3 AND ${inProject} ORDER BY e.access_count DESC LIMIT ?2`,
    ).all(project, limit) as Row[];
    const cutoff = new Date(Date.now() - staleDays * 86400_000).toISOString();
    const underperformingRules = this.stmt(
      `SELECT e.id, e.type, e.title, e.body, e.project, e.access_count, e.updated_at FROM entries e
        WHERE ${LIVE_E} AND e.type IN ('rule', 'convention') AND e.access_count = 0
          AND e.updated_at < ?3 AND ${inProject} ORDER BY e.updated_at LIMIT ?2`,
    ).all(project, limit, cutoff) as Row[];
    const failureCandidates = this.stmt(
      `SELECT e.id, e.title, e.body, e.summary, e.project, e.agent, e.status, e.updated_at FROM entries e
        WHERE ${LIVE_E} AND e.type = 'task' AND e.status IN ('abandoned', 'failed') AND ${inProject}
          AND NOT EXISTS (SELECT 1 FROM entries p, json_each(p.tags) t
                           WHERE p.type = 'postmortem' AND p.invalidated_at IS NULL AND t.value = 'task:' || e.id)
        ORDER BY e.updated_at DESC LIMIT ?2`,
    ).all(project, limit) as Row[];
    const staleTasks = this.stmt(
      `SELECT e.id, e.title, e.project, e.agent, e.pane_name, e.status, e.updated_at FROM entries e
        WHERE ${LIVE_E} AND e.type = 'task' AND e.status IN ('active', 'blocked')
          AND e.updated_at < ?3 AND ${inProject} ORDER BY e.updated_at LIMIT ?2`,
    ).all(project, limit, cutoff) as Row[];
    return { reviewQueue, promotionCandidates, underperformingRules, failureCandidates, staleTasks };
  }

  // Moves everything keyed to a project folder (and folders below it) to a new folder.
  relocate(fromIn: string, toIn: string): Record<string, number> {
    const from = normalizeProject(fromIn)!;
    const to = normalizeProject(toIn)!;
    return this.transaction(() => {
      const where = 'project = ?1 OR substr(project, 1, length(?1) + 1) = ?1 || \'/\'';
      const set = 'project = ?2 || substr(project, length(?1) + 1)';
      const entries = this.stmt(`UPDATE entries SET ${set} WHERE ${where}`).run(from, to).changes;
      const sessions = this.stmt(`UPDATE session_messages SET ${set} WHERE ${where}`).run(from, to).changes;
      const profiles = this.stmt(`UPDATE OR REPLACE profiles SET ${set} WHERE ${where}`).run(from, to).changes;
      return { entries: Number(entries), sessions: Number(sessions), profiles: Number(profiles) };
    });
  }

  count(table: 'entries' | 'session_messages'): number {
    return Number((this.stmt(`SELECT count(*) AS n FROM ${table}`).get() as Row).n);
  }
}
