#include "Agents/AgentProgressReader.h"

#include <nlohmann/json.hpp>

#include "Support/JSON.h"

namespace kestrune::AgentProgressReader {

namespace {

// The pointer refers into the given object and must not outlive it; null stands for an absent key,
// which the helpers below accept.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isString(const Json* j, std::string_view value) { return j && j->is_string() && j->get_ref<const std::string&>() == value; }

// An empty array passes, so callers that need an element check for that themselves.
bool isListOfObjects(const Json* j) {
    if (!j || !j->is_array()) return false;
    for (const auto& e : *j)
        if (!e.is_object()) return false;
    return true;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> result;
    size_t start = 0;
    // Running one step past the last character emits a final line that has no line break. A
    // carriage return and line feed pair yields an empty line, which is dropped.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            if (i > start) result.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

}  // namespace

std::optional<Step::Status> Step::statusFromString(std::string_view text) {
    if (text == "pending") return Status::pending;
    if (text == "in_progress") return Status::inProgress;
    if (text == "completed") return Status::completed;
    return std::nullopt;
}

int Progress::done() const {
    int n = 0;
    for (const auto& s : steps) n += s.status == Step::Status::completed ? 1 : 0;
    return n;
}

std::optional<Progress> progress(std::string_view claudeTranscriptTail) {
    const auto all = lines(claudeTranscriptTail);
    for (auto line = all.rbegin(); line != all.rend(); ++line) {
        auto parsed = parseJSON(*line);
        if (!parsed || !parsed->is_object()) continue;
        if (!isString(member(*parsed, "type"), "assistant")) continue;
        const Json* message = member(*parsed, "message");
        if (!message || !message->is_object()) continue;
        const Json* content = member(*message, "content");
        if (!isListOfObjects(content) || content->empty()) continue;
        for (const auto& block : *content) {
            if (!isString(member(block, "type"), "tool_use") || !isString(member(block, "name"), "TodoWrite")) continue;
            const Json* input = member(block, "input");
            if (!input || !input->is_object()) continue;
            const Json* todos = member(*input, "todos");
            if (!isListOfObjects(todos)) continue;
            Progress result;
            for (const auto& todo : *todos) {
                const Json* text = member(todo, "content");
                const Json* status = member(todo, "status");
                // An entry without text or with an unknown status is left out, so total() counts
                // only the entries understood.
                if (!text || !text->is_string() || !status || !status->is_string()) continue;
                auto parsedStatus = Step::statusFromString(status->get_ref<const std::string&>());
                if (!parsedStatus) continue;
                const Json* active = member(todo, "activeForm");
                result.steps.push_back(Step{text->get<std::string>(), *parsedStatus,
                                            active && active->is_string() ? active->get<std::string>() : std::string()});
            }
            // If no entry survived, the search goes on through later blocks and then older lines.
            if (!result.steps.empty()) return result;
        }
    }
    return std::nullopt;
}

}  // namespace kestrune::AgentProgressReader
