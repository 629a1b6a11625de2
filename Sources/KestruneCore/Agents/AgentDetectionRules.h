#pragma once
// Reading an agent's state from its terminal screen: per-program rules of text patterns, the
// catalog of built-in rules overlaid by the user's agent-rules.json, the classifier and the
// per-pane debouncer that turns readings into status changes.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Support/JSON.h"
#include "Support/Regex.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

struct AgentDetectionRule {
    std::string id;
    std::string displayName;
    std::vector<std::string> processNames;  // executable basenames, compared exactly
    std::vector<std::string> busy;
    std::vector<std::string> needsInput;
    std::vector<std::string> idle;
    std::optional<std::string> confidence;  // a note; takes no part in matching
    // How a turn ended, as its last lines say: finished, failed (the match's first group, or its
    // line, is the program's error text) or interrupted. Optional; empty when absent.
    std::vector<std::string> finished;
    std::vector<std::string> failed;
    std::vector<std::string> interrupted;
    bool operator==(const AgentDetectionRule&) const = default;
};

bool fromJSON(const Json& j, AgentDetectionRule& r, const JsonPath& p);
Json toJSON(const AgentDetectionRule& r);

enum class InferredScreenState { needsInput, busy, idle };

// How the turn on a screen ended, from the latest of its finished, failed and interrupted lines.
struct TurnEnding {
    enum class Kind { finished, failed, interrupted };
    Kind kind = Kind::finished;
    std::string text;  // a failure's text; empty otherwise
    bool operator==(const TurnEnding&) const = default;
};
AgentPane::Status status(InferredScreenState state);

class AgentDetectionCatalog {
public:
    AgentDetectionCatalog() = default;
    explicit AgentDetectionCatalog(std::vector<AgentDetectionRule> rules) : rules_(std::move(rules)) {}

    const std::vector<AgentDetectionRule>& rules() const { return rules_; }

    // The built-in rules alone, decoded once per process.
    static const AgentDetectionCatalog& bundled();
    static const std::string& bundledJSON();
    static std::filesystem::path userOverlayURL();
    // Rules of both texts by id: an overlay rule replaces the built-in rule of its id in place,
    // new ids follow in overlay order. Unreadable parts are skipped.
    static AgentDetectionCatalog merged(std::string_view bundleJSON, const std::optional<std::string>& userJSON);
    static AgentDetectionCatalog loadDefault();

    // The first rule, in catalog order, naming one of the basenames.
    std::optional<AgentDetectionRule> rule(const std::set<std::string>& processBasenames) const;
    std::optional<AgentDetectionRule> rule(std::string_view id) const;

private:
    std::vector<AgentDetectionRule> rules_;
};

class AgentScreenClassifier {
public:
    explicit AgentScreenClassifier(AgentDetectionRule rule);

    const AgentDetectionRule& rule() const { return rule_; }
    // needsInput outranks busy, busy outranks idle; nothing when no pattern matches. A pattern
    // that runs into the match time limit is dropped for good.
    std::optional<InferredScreenState> classify(std::string_view screen);
    // The latest turn ending the screen shows; nothing when it shows none.
    std::optional<TurnEnding> ending(std::string_view screen) const;
    // How many lines of the screen say a turn was interrupted.
    size_t interruptions(std::string_view screen) const;

private:
    AgentDetectionRule rule_;
    std::vector<Regex> needsInput_, busy_, idle_, finished_, failed_, interrupted_;
};

class InferenceDebouncer {
public:
    explicit InferenceDebouncer(std::optional<AgentPane::Status> lastEmitted = std::nullopt) : lastEmitted_(lastEmitted) {}

    std::optional<AgentPane::Status> lastEmitted() const { return lastEmitted_; }
    // Blocked passes at once; other statuses at the second equal reading in a row.
    std::optional<AgentPane::Status> observe(std::optional<AgentPane::Status> reading);

private:
    std::optional<AgentPane::Status> lastEmitted_;
    std::optional<AgentPane::Status> pending_;
    int pendingCount_ = 0;
};

}  // namespace kestrune
