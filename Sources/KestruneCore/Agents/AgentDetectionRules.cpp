#include "Agents/AgentDetectionRules.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "Workspace/InstanceRoot.h"
#include "Support/AtomicFile.h"
#include "Support/Log.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {
bool optionalList(ObjectMapper& o, const char* key, std::vector<std::string>& list) {
    std::optional<std::vector<std::string>> read;
    if (!o.mapOptional(key, read)) return false;
    list = read.value_or(std::vector<std::string>{});
    return true;
}
}  // namespace

bool fromJSON(const Json& j, AgentDetectionRule& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("id", r.id) && o.map("displayName", r.displayName) && o.map("processNames", r.processNames) &&
           o.map("busy", r.busy) && o.map("needsInput", r.needsInput) && o.map("idle", r.idle) &&
           optionalList(o, "finished", r.finished) && optionalList(o, "failed", r.failed) &&
           optionalList(o, "interrupted", r.interrupted) && o.mapOptional("confidence", r.confidence);
}

Json toJSON(const AgentDetectionRule& r) {
    Json j = {{"id", r.id},
              {"displayName", r.displayName},
              {"processNames", toJSON(r.processNames)},
              {"busy", toJSON(r.busy)},
              {"needsInput", toJSON(r.needsInput)},
              {"idle", toJSON(r.idle)}};
    for (const auto& [key, list] : {std::pair{"finished", &r.finished}, {"failed", &r.failed}, {"interrupted", &r.interrupted}})
        if (!list->empty()) j[key] = toJSON(*list);
    putOptional(j, "confidence", r.confidence);
    return j;
}

AgentPane::Status status(InferredScreenState state) {
    switch (state) {
    case InferredScreenState::needsInput: return AgentPane::Status::blocked;
    case InferredScreenState::busy: return AgentPane::Status::running;
    case InferredScreenState::idle: break;
    }
    return AgentPane::Status::idle;
}

const std::string& AgentDetectionCatalog::bundledJSON() {
    static const std::string text = R"JSON([
  {
    "id": "gemini",
    "displayName": "Gemini CLI",
    "processNames": ["gemini"],
    "busy": ["esc to cancel", "(?m)^Thinking"],
    "needsInput": ["Yes, allow once", "Allow execution of", "Yes, allow always"],
    "idle": ["Type your message"],
    "confidence": "busy and needs-input HIGH: literals of the confirm dialog and issue reports. idle MED: the placeholder varies by version. Loading phrases are user-configurable, so none are used. A busy match clears a stale blocked state."
  },
  {
    "id": "aider",
    "displayName": "Aider",
    "processNames": ["aider"],
    "busy": [],
    "needsInput": ["\\(Y\\)es/\\(N\\)o", "to the chat\\?"],
    "idle": ["(?m)^>$"],
    "confidence": "needs-input HIGH: the literal yes/no and add-to-chat prompts. No busy anchor: tokens stream. idle MED: the bare ready prompt. Needs-input precedence keeps a question from reading as idle; idle clears blocked once answered."
  },
  {
    "id": "cursor-agent",
    "displayName": "Cursor CLI",
    "processNames": ["cursor-agent"],
    "busy": [],
    "needsInput": [],
    "idle": [],
    "confidence": "LOW: no published anchors, so the rule only recognises the program until anchors are captured from live screens; its JSON output would be a better source. No needs-input pattern, so it never raises false blocked states."
  },
  {
    "id": "copilot",
    "displayName": "GitHub Copilot CLI",
    "processNames": ["copilot"],
    "busy": [],
    "needsInput": ["Yes, and approve", "for the rest of the running session"],
    "idle": [],
    "confidence": "needs-input HIGH: literals of the tool-approval dialog. No busy or idle anchor, so a pane may stay blocked until later output pushes the dialog away; no false positive. Autopilot never prompts."
  },
  {
    "id": "amp",
    "displayName": "Amp",
    "processNames": ["amp", "amp-local"],
    "busy": ["esc to cancel", "(?i)╰.*(thinking|streaming|running tools|waiting)"],
    "needsInput": ["waiting for approval", "allow editing file:", "allow creating file:", "confirm tool call"],
    "idle": [],
    "confidence": "MED: literals of the approval and status footers as catalogued by an outside detection project. Approval prompts only appear when turned on. Busy footers are composed at run time, so best effort. Window-title rules left out; no idle anchor."
  },
  {
    "id": "goose",
    "displayName": "Goose",
    "processNames": ["goose"],
    "busy": ["\\(Ctrl\\+C to interrupt\\)", "(?m)^Thinking\\.\\.\\."],
    "needsInput": ["Do you allow this tool call\\?", "Goose would like to call the above tool, do you allow\\?", "Approve this action\\?"],
    "idle": ["goose is ready", "(?m)^>$"],
    "confidence": "HIGH: literals from the tool's source. Busy is the spinner suffix, stable while its label is randomised. Needs-input are the confirm questions of the approval modes. Idle are the prompt and the ready banner."
  },
  {
    "id": "grok",
    "displayName": "Grok CLI",
    "processNames": ["grok", "grok-build"],
    "busy": ["esc:cancel", "\\(esc to interrupt\\)"],
    "needsInput": ["ctrl\\+o:yolo", "shift\\+x:dismiss", "use ← → to choose permission whitelist scope", "Run grok in sandbox mode for this directory\\?", "Approve payment"],
    "idle": ["ctrl\\+\\.:shortcuts", "Message Grok\\.\\.\\."],
    "confidence": "Covers two programs that both run as grok: the permission-dialog hints and busy/idle hints of one, the busy hint, sandbox-trust and payment questions and input placeholder of the other. All HIGH, each shown only in its own dialog. No general per-command approval text exists."
  },
  {
    "id": "kimi",
    "displayName": "Kimi",
    "processNames": ["kimi"],
    "busy": ["(?i)thinking\\.\\.\\.", "(?i)working\\.\\.\\.", "\\[[0-9]+ agents? running\\]"],
    "needsInput": ["↵ confirm", "requesting approval", "run this command\\?", "write this file\\?", "apply these edits\\?", "ready to build with this plan\\?"],
    "idle": ["✨", "📋"],
    "confidence": "busy and needs-input HIGH: spinners animate, so patterns match the text beside them. idle MED: the two mode glyphs; busy outranks them, so they count only between turns. Bare approve/reject words and arrow hints are too common to use."
  },
  {
    "id": "hermes",
    "displayName": "Hermes",
    "processNames": ["hermes"],
    "busy": [],
    "needsInput": [],
    "idle": [],
    "confidence": "Recognition only, until the tool's screens have been captured."
  },
  {
    "id": "opencode",
    "displayName": "opencode",
    "processNames": ["opencode"],
    "busy": ["esc (again to )?interrupt"],
    "needsInput": ["△ Permission required"],
    "idle": ["ctrl\\+p commands"],
    "finished": ["(?m)^\\s*▣ [^\\n]* · \\d+(\\.\\d+)?(ms|s|m|h)\\b"],
    "interrupted": ["(?m)^\\s*▣ [^\\n]* · interrupted"],
    "confidence": "HIGH: literals of its screens. Its plugin reports turns and questions, but an interrupted turn ends with no finished turn: its footer tells the prompt is back. The footer's interrupt hint stays while it works, retries included, and outranks the commands hint beside it."
  },
  {
    "id": "codex",
    "displayName": "Codex",
    "processNames": ["codex"],
    "busy": ["(?i)esc to interrupt"],
    "needsInput": ["Would\\s+you\\s+like\\s+to\\s+run\\s+the\\s+following\\s+command\\?", "Would\\s+you\\s+like\\s+to\\s+make\\s+the\\s+following\\s+edits\\?", "Would\\s+you\\s+like\\s+to\\s+grant\\s+these\\s+permissions\\?", "Press\\s+enter\\s+to\\s+confirm\\s+or\\s+esc\\s+to\\s+cancel", "(?m)^› 1\\. Yes, proceed \\(y\\)", "Where\\s+should\\s+the\\s+new\\s+conversation\\s+run\\?", "(?m)^› 1\\. Use current Git worktree", "(?m)^  2\\. Create new Git worktree", "Sign in with ChatGPT", "Sign in another way", "Use an OpenAI API key", "Press esc to go back", "Paste or type your API key", "Trust this folder\\? Codex can", "Trust and continue", "Hooks need review", "Continue without trusting"],
    "idle": ["\\? for shortcuts", "context left", "⚠ \\d+ warnings? · f2 to view"],
    "finished": ["Worked for \\d+"],
    "failed": ["(?m)^■ (?!Conversation interrupted)([^\\n]*)"],
    "interrupted": ["(?m)^■ Conversation interrupted"],
    "confidence": "HIGH: literals of its screens. Its notify program hears only finished turns and its hooks run only once a session has started, so the approval menus, the first-run sign-in pickers, the folder-trust and hook-review screens, the new conversation's worktree picker, the working line and the composer's footer tell the rest. In a narrow pane its questions wrap, so a phrase may break at any blank, and a short one cuts a menu to its first choices. With a draft in the input the footer keeps only its warning count. Each first-run screen keeps one of them in its last 15 lines at any height from 8 rows. The footer stays under a working line, which outranks it."
  },
  {
    "id": "claude",
    "displayName": "Claude Code",
    "processNames": ["claude"],
    "busy": ["(?i)esc to interrupt", "(?m)^[·✢✳✶✻✽*] \\S[^\\n]*… \\((running |\\d)", "retrying in \\d+s · attempt"],
    "needsInput": ["Do\\s+you\\s+want\\s+to\\s+(proceed|make\\s+this\\s+edit|make\\s+these\\s+edits|create|allow)", "(?m)^\\s*Trust this folder\\?\\s*$", "Yes, I trust\\s+this\\s+folder", "(?m)^ +Trusting: ", "Files\\s+here\\s+can\\s+run\\s+code\\s+without\\s+asking", "Do\\s+you\\s+want\\s+to\\s+use\\s+this\\s+API\\s+key\\?", "Detected\\s+a\\s+custom\\s+API\\s+key", "(?m)^ +❯ No \\(recommended\\)", "Bypass\\s+Permissions\\s+mode", "(?m)^ +(❯ )?Yes, I accept *$", "(?m)^ +❯ No, exit *$", "Make\\s+auto\\s+mode\\s+your\\s+default\\s+permission\\s+mode\\?", "set\\s+auto\\s+mode\\s+as\\s+my\\s+default", "No, keep\\s+manual\\s+mode", "Select login method", "Choose the text style"],
    "idle": ["\\? for shortcuts", "shift\\+tab to cycle", "(?m)^─{8,}[^\\n]*\\n❯[^\\n]*\\n─{8,}"],
    "finished": ["(?m)^✻ \\S+ for \\d+"],
    "failed": ["(?m)^∷ (API Error[^\\n]*)"],
    "interrupted": ["(?m)^∷ Interrupted", "(?m)^ +⎿[\\s\\x{00A0}]+Interrupted · What should Claude do instead\\?"],
    "confidence": "HIGH: literals of its screens. Its hooks report most states, but an interrupted turn runs none and its first-run pickers (folder trust, API key, the auto-mode offer, login, theme) come before any hook; the approval menu, the spinner line and the input box between its two rules tell those. In a short pane a picker taller than the pane scrolls its question away, so each picker has literals at its top and at its first choice (an indented ❯ No, exit is the folder-trust and permission-bypass pickers' own, never the input line, which starts at the margin), and in a narrow one its lines wrap, so a phrase may break at any blank; the spinner line stands for the footer's interrupt hint. The input box stays under a spinner, which outranks it."
  }
]
)JSON";
    return text;
}

namespace {

std::vector<AgentDetectionRule> decodeLeniently(std::string_view bytes) {
    if (auto whole = decodeJSON<std::vector<AgentDetectionRule>>(bytes)) return *whole;
    auto parsed = parseJSON(bytes);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<AgentDetectionRule> rules;
    for (const auto& element : *parsed) {
        if (!element.is_object()) continue;
        if (auto rule = decodeJSON<AgentDetectionRule>(element)) rules.push_back(std::move(*rule));
    }
    return rules;
}

std::vector<Regex> compileAll(const std::vector<std::string>& patterns) {
    std::vector<Regex> compiled;
    Regex::Options options;
    options.multiline = true;
    for (const auto& p : patterns)
        if (auto r = Regex::compile(p, options)) compiled.push_back(std::move(*r));
    return compiled;
}

}  // namespace

const AgentDetectionCatalog& AgentDetectionCatalog::bundled() {
    static const AgentDetectionCatalog catalog = [] {
        auto rules = decodeJSON<std::vector<AgentDetectionRule>>(std::string_view(bundledJSON()));
        return rules ? AgentDetectionCatalog(*rules) : AgentDetectionCatalog();
    }();
    return catalog;
}

std::filesystem::path AgentDetectionCatalog::userOverlayURL() { return workspace::instanceRoot() / "agent-rules.json"; }

AgentDetectionCatalog AgentDetectionCatalog::merged(std::string_view bundleJSON, const std::optional<std::string>& userJSON) {
    std::vector<std::string> order;
    std::map<std::string, AgentDetectionRule> byID;
    const auto absorb = [&](std::string_view bytes) {
        for (auto& rule : decodeLeniently(bytes)) {
            if (!byID.count(rule.id)) order.push_back(rule.id);
            byID[rule.id] = std::move(rule);
        }
    };
    absorb(bundleJSON);
    if (userJSON) absorb(*userJSON);
    std::vector<AgentDetectionRule> rules;
    for (const auto& id : order) rules.push_back(byID.at(id));
    return AgentDetectionCatalog(std::move(rules));
}

AgentDetectionCatalog AgentDetectionCatalog::loadDefault() {
    auto url = userOverlayURL();
    auto user = files::read(url);
    // The rules that read are used; the user hears of those that do not.
    if (user && !decodeJSON<std::vector<AgentDetectionRule>>(std::string_view(*user))) {
        auto parsed = parseJSON(*user);
        log::error("AgentDetection", parsed && parsed->is_array()
                                         ? "some rules of " + url.string() + " do not read and were left out"
                                         : "ignored " + url.string() + ": not a JSON list of rules");
    }
    return merged(bundledJSON(), user);
}

std::optional<AgentDetectionRule> AgentDetectionCatalog::rule(const std::set<std::string>& processBasenames) const {
    for (const auto& r : rules_)
        for (const auto& name : r.processNames)
            if (processBasenames.count(name)) return r;
    return std::nullopt;
}

std::optional<AgentDetectionRule> AgentDetectionCatalog::rule(std::string_view id) const {
    for (const auto& r : rules_)
        if (r.id == id) return r;
    return std::nullopt;
}

AgentScreenClassifier::AgentScreenClassifier(AgentDetectionRule rule)
    : rule_(std::move(rule)),
      needsInput_(compileAll(rule_.needsInput)),
      busy_(compileAll(rule_.busy)),
      idle_(compileAll(rule_.idle)),
      finished_(compileAll(rule_.finished)),
      failed_(compileAll(rule_.failed)),
      interrupted_(compileAll(rule_.interrupted)) {}

std::optional<TurnEnding> AgentScreenClassifier::ending(std::string_view screen) const {
    using K = TurnEnding::Kind;
    std::optional<TurnEnding> latest;
    size_t at = 0;
    const auto consider = [&](const std::vector<Regex>& patterns, K kind) {
        for (const auto& pattern : patterns)
            for (const auto& match : pattern.allMatches(screen)) {
                if (latest && match.begin() < at) continue;
                at = match.begin();
                latest = TurnEnding{kind, ""};
                if (kind != K::failed) continue;
                // The text: the first group, else the matched line, with the lines it wraps into.
                const bool grouped = match.groups.size() > 1 && match.groups[1].matched;
                size_t from = grouped ? match.groups[1].begin : match.begin();
                size_t end = screen.find('\n', from);
                std::string text(screen.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
                while (end != std::string_view::npos) {
                    size_t next = screen.find('\n', end + 1);
                    std::string_view line = screen.substr(end + 1, next == std::string_view::npos ? std::string_view::npos : next - end - 1);
                    if (unicode::trimmed(std::string(line)).empty()) break;
                    // A message wrapped at the pane's edge goes on under its text (claude) or at the
                    // margin (codex), never on a line of the program's own marks.
                    const unsigned char first = static_cast<unsigned char>(line.front());
                    const bool indented = line.size() >= 3 && line.substr(0, 2) == "  ";
                    const bool atMargin = std::isalnum(first) || first == '"' || first == '\'' || first == '(';
                    if (!indented && !atMargin) break;
                    text += " " + unicode::trimmed(std::string(line));
                    end = next;
                }
                latest->text = unicode::trimmed(text);
            }
    };
    consider(finished_, K::finished);
    consider(failed_, K::failed);
    consider(interrupted_, K::interrupted);
    return latest;
}

size_t AgentScreenClassifier::interruptions(std::string_view screen) const {
    size_t count = 0;
    for (const auto& pattern : interrupted_) count += pattern.allMatches(screen).size();
    return count;
}

std::optional<InferredScreenState> AgentScreenClassifier::classify(std::string_view screen) {
    const auto anyMatch = [&](std::vector<Regex>& patterns) {
        for (auto it = patterns.begin(); it != patterns.end();) {
            if (it->firstMatch(screen)) return true;
            if (Regex::lastCallTimedOut()) {
                log::info("AgentScreenClassifier",
                          "rule " + rule_.id + ": dropping pattern that exceeded the time limit: " + it->pattern());
                it = patterns.erase(it);
                continue;
            }
            ++it;
        }
        return false;
    };
    if (anyMatch(needsInput_)) return InferredScreenState::needsInput;
    if (anyMatch(busy_)) return InferredScreenState::busy;
    if (anyMatch(idle_)) return InferredScreenState::idle;
    return std::nullopt;
}

std::optional<AgentPane::Status> InferenceDebouncer::observe(std::optional<AgentPane::Status> reading) {
    if (!reading) return std::nullopt;
    if (reading == lastEmitted_) {
        pending_.reset();
        pendingCount_ = 0;
        return std::nullopt;
    }
    if (*reading == AgentPane::Status::blocked) {
        lastEmitted_ = reading;
        pending_.reset();
        pendingCount_ = 0;
        return reading;
    }
    if (reading != pending_) {
        pending_ = reading;
        pendingCount_ = 1;
        return std::nullopt;
    }
    if (++pendingCount_ >= 2) {
        lastEmitted_ = reading;
        pending_.reset();
        pendingCount_ = 0;
        return reading;
    }
    return std::nullopt;
}

}  // namespace kestrune
