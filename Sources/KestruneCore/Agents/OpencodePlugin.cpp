/*
 * Carries the JavaScript plugin that opencode loads in a pane, and puts it on disk. The script
 * takes its folders, pane id and token from KESTRUNE_ variables, turns opencode's events into the
 * words running, blocked and done, and hands over failures, retries and the session id in files of
 * their own. On this side, installUnlessTheUsers compares the file it finds with body and with
 * earlierBodies to choose between keeping, replacing and leaving it, while install writes without
 * looking. Ownership is decided by exact text, so the script literals are data as much as code.
 */
#include "Agents/OpencodePlugin.h"

#include "Support/Paths.h"
#include "Support/SHA256.h"

namespace kestrune::OpencodePlugin {

// opencode loads a plugin file only as an ES module. It reports a turn as the session's status
// (busy, retry, idle), a question as a permission asked and replied.
const std::string body = R"SCRIPT(// Kestrune status for opencode: one word into the pane's status file.
import { renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const statusDir = process.env.KESTRUNE_STATUS_DIR || "";
const paneID = process.env.KESTRUNE_PANE_ID || "";
// The pane's token after the word: only this pane's environment holds it.
const token = process.env.KESTRUNE_STATUS_TOKEN || "";

function writeStatus(word) {
  if (!statusDir || !paneID) return;
  try {
    writeFileSync(join(statusDir, paneID), token ? word + " " + token : word);
  } catch (e) {}
}

// The pane's own conversation, handed over whole (token first) for its resume: written beside and
// moved in, so a reader never sees half of it.
const sessionDir = process.env.KESTRUNE_SESSION_DIR || "";
let reportedSession = "";
function reportSession(id) {
  if (!sessionDir || !paneID || typeof id !== "string" || !id || id === reportedSession) return;
  const part = join(sessionDir, "." + paneID + "." + process.pid);
  try {
    writeFileSync(part, token + "\n" + JSON.stringify({ sessionID: id }));
    renameSync(part, join(sessionDir, paneID));
    reportedSession = id;
  } catch (e) {
    try { rmSync(part, { force: true }); } catch (e2) {}
  }
}

// Why the turn failed, read with the done that ends it.
function writeFailure(message) {
  if (!statusDir || !paneID) return;
  try {
    writeFileSync(join(statusDir, "." + paneID + ".failed"), JSON.stringify({ error: message }));
  } catch (e) {}
}

// The retry opencode is waiting out, beside the word that says the turn goes on; none removes it.
function writeRetry(status) {
  if (!statusDir || !paneID) return;
  const file = join(statusDir, "." + paneID + ".retry");
  try {
    if (status) writeFileSync(file, JSON.stringify({ message: String(status.message || ""), attempt: Number(status.attempt) || 0 }));
    else rmSync(file, { force: true });
  } catch (e) {}
}

export const KestruneStatus = async () => {
  // Sessions a task started for a helper agent: their turns are part of their parent's.
  const helpers = new Set();
  // Questions waiting for the user, by request id, and the session each asks for.
  const asking = new Map();
  // Sessions whose turn the user interrupted: the idle that follows ends no finished turn.
  const interrupted = new Set();
  // Sessions whose turn's end was told: opencode may say idle twice for one end.
  const resting = new Set();
  // Sessions waiting out a retry: an idle with no work or error since is the user's stop.
  const retrying = new Set();
  // The answers of each session's turn, until its end: an interrupt may be told only on one of them.
  const answers = new Map();
  return {
    event: async ({ event }) => {
      if (!event || typeof event.type !== "string") return;
      const p = event.properties && typeof event.properties === "object" ? event.properties : {};
      const info = p.info && typeof p.info === "object" ? p.info : {};
      if ((event.type === "session.created" || event.type === "session.updated") && info.parentID) helpers.add(info.id);
      const session = p.sessionID || info.id || "";
      switch (event.type) {
        case "permission.asked":
          asking.set(p.id || session, session);
          writeStatus("blocked");
          return;
        case "permission.replied": {
          const from = asking.get(p.requestID) || session;
          asking.delete(p.requestID || session);
          // Refused, the turn stops there: as interrupted, no finished turn.
          if (p.reply === "reject") interrupted.add(from);
          if (asking.size === 0) writeStatus("running");
          return;
        }
      }
      if (helpers.has(session)) return;
      // The conversation the pane is in: the one started, resumed or switched to.
      if (event.type === "session.created" || event.type === "session.status") reportSession(session);
      switch (event.type) {
        case "message.updated": {
          if (info.role !== "assistant" || typeof info.id !== "string") return;
          // An answer cut off by the user carries the abort. At times opencode says so nowhere
          // else, its idle coming after; an earlier turn's answer told again is no interrupt.
          if (info.error && info.error.name === "MessageAbortedError") {
            if (answers.has(session) && answers.get(session).has(info.id)) interrupted.add(session);
          } else if (!info.time || !info.time.completed) {
            if (!answers.has(session)) answers.set(session, new Set());
            answers.get(session).add(info.id);
          }
          return;
        }
        case "session.status": {
          const type = p.status && p.status.type;
          // A retry goes on working by itself: nothing waits for the user.
          if (type !== "busy" && type !== "retry") return;
          interrupted.delete(session);
          resting.delete(session);
          if (type === "retry") retrying.add(session);
          else retrying.delete(session);
          writeRetry(type === "retry" ? p.status : null);
          if (asking.size === 0) writeStatus("running");
          return;
        }
        case "session.error": {
          const error = p.error && typeof p.error === "object" ? p.error : {};
          if (retrying.delete(session)) writeRetry(null);
          if (error.name === "MessageAbortedError") interrupted.add(session);
          else {
            const data = error.data && typeof error.data === "object" ? error.data : {};
            const text = typeof data.message === "string" && data.message ? data.message : String(error.name || "error");
            writeFailure(data.statusCode ? text + " (HTTP " + data.statusCode + ")" : text);
          }
          return;
        }
        case "session.idle":
          for (const [id, from] of asking) if (from === session) asking.delete(id);
          answers.delete(session);
          if (retrying.delete(session)) {
            writeRetry(null);
            interrupted.add(session);
          }
          if (interrupted.has(session) || resting.has(session)) return;
          resting.add(session);
          writeStatus("done");
          return;
      }
    },
  };
};
)SCRIPT";

// The plugins earlier releases wrote, byte for byte: a file that still reads as one of them is
// ours to replace; any other text is the user's.
const std::vector<std::string>& earlierBodies() {
    // Do not tidy these texts: a changed space or comment would stop a file on disk from matching.
    // When body changes, the text it had belongs in this list, or installed copies of it will be
    // taken for the user's and left in place. The first entry lacks body's message.updated
    // handling; the second also lacks the session report, the third the retry file, and the fourth
    // the guard against a repeated idle. The last two are CommonJS modules, one writing the bare
    // word and one adding the token. The SCRIPT delimiter is needed because the scripts themselves
    // contain a parenthesis followed by a quote.
    static const std::vector<std::string> bodies = {
    R"SCRIPT(// Kestrune status for opencode: one word into the pane's status file.
import { renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const statusDir = process.env.KESTRUNE_STATUS_DIR || "";
const paneID = process.env.KESTRUNE_PANE_ID || "";
// The pane's token after the word: only this pane's environment holds it.
const token = process.env.KESTRUNE_STATUS_TOKEN || "";

function writeStatus(word) {
  if (!statusDir || !paneID) return;
  try {
    writeFileSync(join(statusDir, paneID), token ? word + " " + token : word);
  } catch (e) {}
}

// The pane's own conversation, handed over whole (token first) for its resume: written beside and
// moved in, so a reader never sees half of it.
const sessionDir = process.env.KESTRUNE_SESSION_DIR || "";
let reportedSession = "";
function reportSession(id) {
  if (!sessionDir || !paneID || typeof id !== "string" || !id || id === reportedSession) return;
  const part = join(sessionDir, "." + paneID + "." + process.pid);
  try {
    writeFileSync(part, token + "\n" + JSON.stringify({ sessionID: id }));
    renameSync(part, join(sessionDir, paneID));
    reportedSession = id;
  } catch (e) {
    try { rmSync(part, { force: true }); } catch (e2) {}
  }
}

// Why the turn failed, read with the done that ends it.
function writeFailure(message) {
  if (!statusDir || !paneID) return;
  try {
    writeFileSync(join(statusDir, "." + paneID + ".failed"), JSON.stringify({ error: message }));
  } catch (e) {}
}

// The retry opencode is waiting out, beside the word that says the turn goes on; none removes it.
function writeRetry(status) {
  if (!statusDir || !paneID) return;
  const file = join(statusDir, "." + paneID + ".retry");
  try {
    if (status) writeFileSync(file, JSON.stringify({ message: String(status.message || ""), attempt: Number(status.attempt) || 0 }));
    else rmSync(file, { force: true });
  } catch (e) {}
}

export const KestruneStatus = async () => {
  // Sessions a task started for a helper agent: their turns are part of their parent's.
  const helpers = new Set();
  // Questions waiting for the user, by request id, and the session each asks for.
  const asking = new Map();
  // Sessions whose turn the user interrupted: the idle that follows ends no finished turn.
  const interrupted = new Set();
  // Sessions whose turn's end was told: opencode may say idle twice for one end.
  const resting = new Set();
  // Sessions waiting out a retry: an idle with no work or error since is the user's stop.
  const retrying = new Set();
  return {
    event: async ({ event }) => {
      if (!event || typeof event.type !== "string") return;
      const p = event.properties && typeof event.properties === "object" ? event.properties : {};
      const info = p.info && typeof p.info === "object" ? p.info : {};
      if ((event.type === "session.created" || event.type === "session.updated") && info.parentID) helpers.add(info.id);
      const session = p.sessionID || info.id || "";
      switch (event.type) {
        case "permission.asked":
          asking.set(p.id || session, session);
          writeStatus("blocked");
          return;
        case "permission.replied": {
          const from = asking.get(p.requestID) || session;
          asking.delete(p.requestID || session);
          // Refused, the turn stops there: as interrupted, no finished turn.
          if (p.reply === "reject") interrupted.add(from);
          if (asking.size === 0) writeStatus("running");
          return;
        }
      }
      if (helpers.has(session)) return;
      // The conversation the pane is in: the one started, resumed or switched to.
      if (event.type === "session.created" || event.type === "session.status") reportSession(session);
      switch (event.type) {
        case "session.status": {
          const type = p.status && p.status.type;
          // A retry goes on working by itself: nothing waits for the user.
          if (type !== "busy" && type !== "retry") return;
          interrupted.delete(session);
          resting.delete(session);
          if (type === "retry") retrying.add(session);
          else retrying.delete(session);
          writeRetry(type === "retry" ? p.status : null);
          if (asking.size === 0) writeStatus("running");
          return;
        }
        case "session.error": {
          const error = p.error && typeof p.error === "object" ? p.error : {};
          if (retrying.delete(session)) writeRetry(null);
          if (error.name === "MessageAbortedError") interrupted.add(session);
          else {
            const data = error.data && typeof error.data === "object" ? error.data : {};
            const text = typeof data.message === "string" && data.message ? data.message : String(error.name || "error");
            writeFailure(data.statusCode ? text + " (HTTP " + data.statusCode + ")" : text);
          }
          return;
        }
        case "session.idle":
          for (const [id, from] of asking) if (from === session) asking.delete(id);
          if (retrying.delete(session)) {
            writeRetry(null);
            interrupted.add(session);
          }
          if (interrupted.has(session) || resting.has(session)) return;
          resting.add(session);
          writeStatus("done");
          return;
      }
    },
  };
};
)SCRIPT",
    R"SCRIPT(// Kestrune status for opencode: one word into the pane's status file.
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const statusDir = process.env.KESTRUNE_STATUS_DIR || "";
const paneID = process.env.KESTRUNE_PANE_ID || "";
// The pane's token after the word: only this pane's environment holds it.
const token = process.env.KESTRUNE_STATUS_TOKEN || "";

function writeStatus(word) {
  if (!statusDir || !paneID) return;
  try {
    writeFileSync(join(statusDir, paneID), token ? word + " " + token : word);
  } catch (e) {}
}

// Why the turn failed, read with the done that ends it.
function writeFailure(message) {
  if (!statusDir || !paneID) return;
  try {
    writeFileSync(join(statusDir, "." + paneID + ".failed"), JSON.stringify({ error: message }));
  } catch (e) {}
}

// The retry opencode is waiting out, beside the word that says the turn goes on; none removes it.
function writeRetry(status) {
  if (!statusDir || !paneID) return;
  const file = join(statusDir, "." + paneID + ".retry");
  try {
    if (status) writeFileSync(file, JSON.stringify({ message: String(status.message || ""), attempt: Number(status.attempt) || 0 }));
    else rmSync(file, { force: true });
  } catch (e) {}
}

export const KestruneStatus = async () => {
  // Sessions a task started for a helper agent: their turns are part of their parent's.
  const helpers = new Set();
  // Questions waiting for the user, by request id, and the session each asks for.
  const asking = new Map();
  // Sessions whose turn the user interrupted: the idle that follows ends no finished turn.
  const interrupted = new Set();
  // Sessions whose turn's end was told: opencode may say idle twice for one end.
  const resting = new Set();
  // Sessions waiting out a retry: an idle with no work or error since is the user's stop.
  const retrying = new Set();
  return {
    event: async ({ event }) => {
      if (!event || typeof event.type !== "string") return;
      const p = event.properties && typeof event.properties === "object" ? event.properties : {};
      const info = p.info && typeof p.info === "object" ? p.info : {};
      if ((event.type === "session.created" || event.type === "session.updated") && info.parentID) helpers.add(info.id);
      const session = p.sessionID || info.id || "";
      switch (event.type) {
        case "permission.asked":
          asking.set(p.id || session, session);
          writeStatus("blocked");
          return;
        case "permission.replied": {
          const from = asking.get(p.requestID) || session;
          asking.delete(p.requestID || session);
          // Refused, the turn stops there: as interrupted, no finished turn.
          if (p.reply === "reject") interrupted.add(from);
          if (asking.size === 0) writeStatus("running");
          return;
        }
      }
      if (helpers.has(session)) return;
      switch (event.type) {
        case "session.status": {
          const type = p.status && p.status.type;
          // A retry goes on working by itself: nothing waits for the user.
          if (type !== "busy" && type !== "retry") return;
          interrupted.delete(session);
          resting.delete(session);
          if (type === "retry") retrying.add(session);
          else retrying.delete(session);
          writeRetry(type === "retry" ? p.status : null);
          if (asking.size === 0) writeStatus("running");
          return;
        }
        case "session.error": {
          const error = p.error && typeof p.error === "object" ? p.error : {};
          if (retrying.delete(session)) writeRetry(null);
          if (error.name === "MessageAbortedError") interrupted.add(session);
          else {
            const data = error.data && typeof error.data === "object" ? error.data : {};
            const text = typeof data.message === "string" && data.message ? data.message : String(error.name || "error");
            writeFailure(data.statusCode ? text + " (HTTP " + data.statusCode + ")" : text);
          }
          return;
        }
        case "session.idle":
          for (const [id, from] of asking) if (from === session) asking.delete(id);
          if (retrying.delete(session)) {
            writeRetry(null);
            interrupted.add(session);
          }
          if (interrupted.has(session) || resting.has(session)) return;
          resting.add(session);
          writeStatus("done");
          return;
      }
    },
  };
};
)SCRIPT",
    R"SCRIPT(// Kestrune status for opencode: one word into the pane's status file.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

const statusDir = process.env.KESTRUNE_STATUS_DIR || "";
const paneID = process.env.KESTRUNE_PANE_ID || "";
// The pane's token after the word: only this pane's environment holds it.
const token = process.env.KESTRUNE_STATUS_TOKEN || "";

function writeStatus(word) {
  if (!statusDir || !paneID) return;
  try {
    writeFileSync(join(statusDir, paneID), token ? word + " " + token : word);
  } catch (e) {}
}

// Why the turn failed, read with the done that ends it.
function writeFailure(message) {
  if (!statusDir || !paneID) return;
  try {
    writeFileSync(join(statusDir, "." + paneID + ".failed"), JSON.stringify({ error: message }));
  } catch (e) {}
}

export const KestruneStatus = async () => {
  // Sessions a task started for a helper agent: their turns are part of their parent's.
  const helpers = new Set();
  // Questions waiting for the user, by request id, and the session each asks for.
  const asking = new Map();
  // Sessions whose turn the user interrupted: the idle that follows ends no finished turn.
  const interrupted = new Set();
  // Sessions whose turn's end was told: opencode may say idle twice for one end.
  const resting = new Set();
  return {
    event: async ({ event }) => {
      if (!event || typeof event.type !== "string") return;
      const p = event.properties && typeof event.properties === "object" ? event.properties : {};
      const info = p.info && typeof p.info === "object" ? p.info : {};
      if ((event.type === "session.created" || event.type === "session.updated") && info.parentID) helpers.add(info.id);
      const session = p.sessionID || info.id || "";
      switch (event.type) {
        case "permission.asked":
          asking.set(p.id || session, session);
          writeStatus("blocked");
          return;
        case "permission.replied": {
          const from = asking.get(p.requestID) || session;
          asking.delete(p.requestID || session);
          // Refused, the turn stops there: as interrupted, no finished turn.
          if (p.reply === "reject") interrupted.add(from);
          if (asking.size === 0) writeStatus("running");
          return;
        }
      }
      if (helpers.has(session)) return;
      switch (event.type) {
        case "session.status": {
          const type = p.status && p.status.type;
          // A retry goes on working by itself: nothing waits for the user.
          if (type !== "busy" && type !== "retry") return;
          interrupted.delete(session);
          resting.delete(session);
          if (asking.size === 0) writeStatus("running");
          return;
        }
        case "session.error": {
          const error = p.error && typeof p.error === "object" ? p.error : {};
          if (error.name === "MessageAbortedError") interrupted.add(session);
          else {
            const data = error.data && typeof error.data === "object" ? error.data : {};
            const text = typeof data.message === "string" && data.message ? data.message : String(error.name || "error");
            writeFailure(data.statusCode ? text + " (HTTP " + data.statusCode + ")" : text);
          }
          return;
        }
        case "session.idle":
          for (const [id, from] of asking) if (from === session) asking.delete(id);
          if (interrupted.has(session) || resting.has(session)) return;
          resting.add(session);
          writeStatus("done");
          return;
      }
    },
  };
};
)SCRIPT",
    R"SCRIPT(// Kestrune status for opencode: one word into the pane's status file.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

const statusDir = process.env.KESTRUNE_STATUS_DIR || "";
const paneID = process.env.KESTRUNE_PANE_ID || "";
// The pane's token after the word: only this pane's environment holds it.
const token = process.env.KESTRUNE_STATUS_TOKEN || "";

function writeStatus(word) {
  if (!statusDir || !paneID) return;
  try {
    writeFileSync(join(statusDir, paneID), token ? word + " " + token : word);
  } catch (e) {}
}

// Why the turn failed, read with the done that ends it.
function writeFailure(message) {
  if (!statusDir || !paneID) return;
  try {
    writeFileSync(join(statusDir, "." + paneID + ".failed"), JSON.stringify({ error: message }));
  } catch (e) {}
}

export const KestruneStatus = async () => {
  // Sessions a task started for a helper agent: their turns are part of their parent's.
  const helpers = new Set();
  // Questions waiting for the user, by request id, and the session each asks for.
  const asking = new Map();
  // Sessions whose turn the user interrupted: the idle that follows ends no finished turn.
  const interrupted = new Set();
  return {
    event: async ({ event }) => {
      if (!event || typeof event.type !== "string") return;
      const p = event.properties && typeof event.properties === "object" ? event.properties : {};
      const info = p.info && typeof p.info === "object" ? p.info : {};
      if ((event.type === "session.created" || event.type === "session.updated") && info.parentID) helpers.add(info.id);
      const session = p.sessionID || info.id || "";
      switch (event.type) {
        case "permission.asked":
          asking.set(p.id || session, session);
          writeStatus("blocked");
          return;
        case "permission.replied": {
          const from = asking.get(p.requestID) || session;
          asking.delete(p.requestID || session);
          // Refused, the turn stops there: as interrupted, no finished turn.
          if (p.reply === "reject") interrupted.add(from);
          if (asking.size === 0) writeStatus("running");
          return;
        }
      }
      if (helpers.has(session)) return;
      switch (event.type) {
        case "session.status": {
          const type = p.status && p.status.type;
          // A retry goes on working by itself: nothing waits for the user.
          if (type !== "busy" && type !== "retry") return;
          interrupted.delete(session);
          if (asking.size === 0) writeStatus("running");
          return;
        }
        case "session.error": {
          const error = p.error && typeof p.error === "object" ? p.error : {};
          if (error.name === "MessageAbortedError") interrupted.add(session);
          else {
            const data = error.data && typeof error.data === "object" ? error.data : {};
            const text = typeof data.message === "string" && data.message ? data.message : String(error.name || "error");
            writeFailure(data.statusCode ? text + " (HTTP " + data.statusCode + ")" : text);
          }
          return;
        }
        case "session.idle":
          for (const [id, from] of asking) if (from === session) asking.delete(id);
          if (!interrupted.has(session)) writeStatus("done");
          return;
      }
    },
  };
};
)SCRIPT",
    R"SCRIPT(// Kestrune status for opencode: one word into the pane's status file.
const fs = require("fs");
const path = require("path");
const statusDir = process.env.KESTRUNE_STATUS_DIR || "";
const paneID = process.env.KESTRUNE_PANE_ID || "";

function writeStatus(word) {
  if (!statusDir || !paneID) return;
  try {
    fs.writeFileSync(path.join(statusDir, paneID), word);
  } catch (e) {}
}

module.exports = async () => ({
  event: async ({ event }) => {
    if (!event || !event.type) return;
    const type = event.type;
    if (type === "session.idle") writeStatus("done");
    else if (type === "permission.updated") writeStatus("blocked");
    else if (type.startsWith("tool.") || type === "session.start") writeStatus("running");
  },
});
)SCRIPT",
    R"SCRIPT(// Kestrune status for opencode: one word into the pane's status file.
const fs = require("fs");
const path = require("path");
const statusDir = process.env.KESTRUNE_STATUS_DIR || "";
const paneID = process.env.KESTRUNE_PANE_ID || "";
// The pane's token after the word: only this pane's environment holds it.
const token = process.env.KESTRUNE_STATUS_TOKEN || "";

function writeStatus(word) {
  if (!statusDir || !paneID) return;
  try {
    fs.writeFileSync(path.join(statusDir, paneID), token ? word + " " + token : word);
  } catch (e) {}
}

module.exports = async () => ({
  event: async ({ event }) => {
    if (!event || !event.type) return;
    const type = event.type;
    if (type === "session.idle") writeStatus("done");
    else if (type === "permission.updated") writeStatus("blocked");
    else if (type.startsWith("tool.") || type === "session.start") writeStatus("running");
  },
});
)SCRIPT",
    };
    // The first four scripts share their turn logic with body. A question p1 goes into asking and
    // writes blocked; its reply writes running only once asking is empty, so a second open
    // question keeps the pane blocked. A rejected reply marks the session interrupted, and the
    // idle that follows then writes no done; the next busy clears the mark. Permission events are
    // handled before the helper check, so a helper's question blocks the pane too, while a
    // helper's own busy and idle are ignored. The static list is built once, on the first call,
    // and callers share it by reference.
    return bodies;
}

// True only for a text equal to a listed script in every byte, including the newline at its end. A
// copy with one edited line, or with its line endings converted, is therefore the user's. The
// current body is not in the list and gives false, which is why installUnlessTheUsers compares
// with body first.
bool isEarlierBody(std::string_view text) {
    for (const auto& earlier : earlierBodies())
        if (text == earlier) return true;
    return false;
}

// Gives the SHA-256 of each listed script as hex, in the order of earlierBodies, for code that
// needs to recognise the files without holding their texts. The digest of the current body is not
// among them. They are computed again on every call, so a caller that needs them often should keep
// the result.
std::vector<std::string> earlierDigests() {
    std::vector<std::string> digests;
    for (const auto& earlier : earlierBodies()) digests.push_back(sha256::hex(earlier));
    return digests;
}

// Follows the configuration folder that paths::configHome() reports, whereas pluginURL always uses
// .config under the home it is given. The two name the same file only when configHome() is that
// .config, so a caller must not swap one for the other.
std::filesystem::path userPluginURL() { return paths::configHome() / "opencode" / "plugin" / "kestrune.js"; }

// Takes the home as a parameter, so the path depends on nothing but the argument: /home/me gives
// /home/me/.config/opencode/plugin/kestrune.js.
std::filesystem::path pluginURL(const std::filesystem::path& home) {
    return home / ".config" / "opencode" / "plugin" / "kestrune.js";
}

// Writes body whatever stands at the path, a user's own plugin included, and does not prepare the
// folders itself; installUnlessTheUsers is the variant that asks first. The script written here
// goes beyond the listed ones in one point: it remembers the ids of a turn's unfinished answers,
// and an abort counts as an interrupt only on one of those. An old answer told again with its
// abort thus cannot suppress the done of a later turn. The ids are forgotten when the session goes
// idle.
Result<void, FileError> install(const std::filesystem::path& home) { return files::writeAtomically(pluginURL(home), body); }

// Has three outcomes. True means the file now holds body, whether it did already or was written
// here. False means something else stands at the path and was left untouched, which is no error.
// An error carries a message about a folder or the write. For a plugin at
// opencode/plugin/kestrune.js the two folders prepared are opencode and then plugin; if either
// fails, the message names the inner one.
Result<bool, std::string> installUnlessTheUsers(const std::filesystem::path& plugin) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // present. Following the link would report nothing there, and the code would go on to write
    // over something the user placed. The error code overload keeps a failed look from throwing.
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(plugin, ec));
    if (present) {
        auto text = files::read(plugin);
        // Already current: returns before the folders or the file are touched, so repeated calls
        // leave the disk as it is.
        if (text && *text == body) return true;
        // The order matters, since text may be dereferenced only after it is known to exist.
        // Something present that cannot be read is treated as the user's, because nothing shows it
        // to be ours. Only an exact listed script falls through to be replaced.
        if (!text || !isEarlierBody(*text)) return false;
    }
    // Made private before the plugin's write would make its folders readable by everyone.
    if (!files::makePrivateFolder(plugin.parent_path().parent_path()) || !files::createDirectories(plugin.parent_path(), 0700))
        return unexpected("cannot create " + plugin.parent_path().string());
    // Reached in two cases, with nothing at the path or with one of our listed scripts there, and
    // both are written the same way. Only the message of the file error is passed on, because this
    // function reports errors as plain text where install returns the whole FileError.
    if (auto written = files::writeAtomically(plugin, body); !written) return unexpected(written.error().message);
    return true;
}

}  // namespace kestrune::OpencodePlugin
