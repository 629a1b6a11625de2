#include "Agents/SessionDiscovery.h"

#include <algorithm>

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "Agents/AgentText.h"
#include "Support/AtomicFile.h"
#include "Support/JSON.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"

namespace kestrune::SessionDiscovery {

namespace fs = std::filesystem;

namespace {

// Sessions touched up to this long before the launch still count (clock and write lag).
constexpr auto kThreshold = std::chrono::seconds(2);

bool isHidden(const fs::path& p) {
    const std::string name = p.filename().string();
    return !name.empty() && name[0] == '.';
}

std::optional<Date> modificationTime(const fs::path& p, bool& regular) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    regular = S_ISREG(st.st_mode);
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

std::string readHead(const fs::path& p, size_t limit, bool& ok) {
    auto head = files::readPart(p, 0, limit);
    ok = head.has_value();
    return ok ? std::move(head).value() : std::string();
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isUUID(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
        } else if (!isHex(s[i])) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> rolloutID(const fs::path& file) {
    const std::string base = file.stem().string();
    if (base.size() < 36) return std::nullopt;
    std::string tail = base.substr(base.size() - 36);
    if (!isUUID(tail)) return std::nullopt;
    return tail;
}

// The working folder a rollout's opening record names, read as JSON rather than as text.
std::optional<std::string> rolloutWorkingFolder(const fs::path& file) {
    bool ok = false;
    std::string head = readHead(file, 1 << 20, ok);
    if (!ok) return std::nullopt;
    const size_t feed = head.find('\n');
    if (feed == std::string::npos) return std::nullopt;
    auto parsed = parseJSON(std::string_view(head).substr(0, feed));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto cwdOf = [](const Json& object) -> std::optional<std::string> {
        auto it = object.find("cwd");
        if (it != object.end() && it->is_string()) return it->get<std::string>();
        return std::nullopt;
    };
    if (auto direct = cwdOf(*parsed)) return direct;
    auto payload = parsed->find("payload");
    if (payload != parsed->end() && payload->is_object()) return cwdOf(*payload);
    return std::nullopt;
}

bool hasFractionalSeconds(std::string_view iso) {
    const size_t t = iso.find('T');
    if (t == std::string_view::npos) return false;
    const size_t dot = iso.find('.', t);
    return dot != std::string_view::npos && dot + 1 < iso.size() && iso[dot + 1] >= '0' && iso[dot + 1] <= '9';
}

}  // namespace

fs::path defaultClaudeProjectsRoot() { return paths::home() / ".claude" / "projects"; }
fs::path defaultCodexSessionsRoot() { return paths::home() / ".codex" / "sessions"; }
fs::path defaultKimiSessionsRoot() { return paths::home() / ".kimi-code" / "sessions"; }

std::string claudeProjectSlug(std::string_view cwd) { return agenttext::replacingNonAlphanumerics(cwd, "-"); }

std::vector<std::pair<fs::path, Date>> jsonlFiles(const fs::path& root, Date modifiedAfter, int maxDepth) {
    std::vector<std::pair<fs::path, Date>> result;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) return result;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        std::error_code typeEc;
        const bool isDirectory = it->is_directory(typeEc);
        if (isHidden(p) || it.depth() + 1 > maxDepth) {
            if (isDirectory) it.disable_recursion_pending();
            continue;
        }
        if (p.extension() != ".jsonl") continue;
        bool regular = false;
        auto mtime = modificationTime(p, regular);
        if (!mtime || !regular || *mtime < modifiedAfter) continue;
        result.emplace_back(p, *mtime);
    }
    return result;
}

std::optional<std::string> discoverClaudeSessionID(const std::string& cwd, Date launchedAt, const fs::path& projectsRoot,
                                                   Date, const std::set<std::string>& excluding) {
    std::optional<std::pair<std::string, Date>> best;
    for (const auto& [file, mtime] : jsonlFiles(projectsRoot / claudeProjectSlug(cwd), launchedAt - kThreshold, 1)) {
        std::string id = file.stem().string();
        if (excluding.count(id)) continue;
        if (!best || mtime > best->second) best = std::pair{std::move(id), mtime};
    }
    if (!best) return std::nullopt;
    return best->first;
}

std::optional<std::string> discoverCodexSessionID(const std::string& cwd, Date launchedAt, const fs::path& sessionsRoot,
                                                  Date, const std::set<std::string>& excluding) {
    auto files = jsonlFiles(sessionsRoot, launchedAt - kThreshold, 4);
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    std::string needle = "\"cwd\":\"";
    for (char c : cwd) {
        if (c == '\\') needle += "\\\\";
        else if (c == '"') needle += "\\\"";
        else needle += c;
    }
    needle += '"';

    for (const auto& [file, mtime] : files) {
        bool ok = false;
        const std::string head = readHead(file, 4096, ok);
        if (!ok || !unicode::isValidUTF8(head)) continue;
        if (head.find(needle) == std::string::npos) continue;
        auto id = rolloutID(file);
        if (id && excluding.count(*id)) continue;
        return id;
    }
    // The head may name the folder in another spelling (spaces, escaped slashes); a second look
    // reads the opening record as JSON, and adopts a session only when it belongs to this folder.
    for (const auto& [file, mtime] : files) {
        auto id = rolloutID(file);
        if (id && excluding.count(*id)) continue;
        if (rolloutWorkingFolder(file) != cwd) continue;
        return id;
    }
    return std::nullopt;
}

std::optional<std::string> discoverKimiSessionID(const std::string& cwd, Date launchedAt, const fs::path& sessionsRoot,
                                                 Date, const std::set<std::string>& excluding) {
    const Date threshold = launchedAt - kThreshold;
    std::optional<std::pair<std::string, Date>> best;
    std::error_code ec;
    fs::directory_iterator groups(sessionsRoot, ec), end;
    if (ec) return std::nullopt;
    for (; groups != end; groups.increment(ec)) {
        if (ec) break;
        std::error_code subEc;
        fs::directory_iterator sessions(groups->path(), subEc);
        if (subEc) continue;
        for (; sessions != end; sessions.increment(subEc)) {
            if (subEc) break;
            const std::string name = sessions->path().filename().string();
            if (name.rfind("session_", 0) != 0 || excluding.count(name)) continue;
            auto text = files::read(sessions->path() / "state.json");
            if (!text) continue;
            auto parsed = parseJSON(*text);
            if (!parsed || !parsed->is_object()) continue;
            auto workDir = parsed->find("workDir");
            if (workDir == parsed->end() || !workDir->is_string() || workDir->get<std::string>() != cwd) continue;
            auto updated = parsed->find("updatedAt");
            if (updated == parsed->end() || !updated->is_string()) continue;
            const std::string updatedText = updated->get<std::string>();
            if (!hasFractionalSeconds(updatedText)) continue;
            auto when = dates::parseISO8601(updatedText);
            if (!when || *when < threshold) continue;
            if (!best || *when > best->second) best = std::pair{name, *when};
        }
    }
    if (!best) return std::nullopt;
    return best->first;
}

std::optional<std::string> discoverSessionID(AgentPane::Kind kind, const std::string& cwd, Date launchedAt,
                                             const fs::path& claudeProjectsRoot, const fs::path& codexSessionsRoot,
                                             const fs::path& kimiSessionsRoot, Date now,
                                             const std::set<std::string>& excluding) {
    switch (kind) {
    case AgentPane::Kind::claude: return discoverClaudeSessionID(cwd, launchedAt, claudeProjectsRoot, now, excluding);
    case AgentPane::Kind::codex: return discoverCodexSessionID(cwd, launchedAt, codexSessionsRoot, now, excluding);
    case AgentPane::Kind::kimi: return discoverKimiSessionID(cwd, launchedAt, kimiSessionsRoot, now, excluding);
    default: return std::nullopt;
    }
}

}  // namespace kestrune::SessionDiscovery
