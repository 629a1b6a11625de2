#include "Panes/TranscriptTail.h"

#include <QString>
#include <vector>

#include "Agents/ClaudeUsageReader.h"
#include "Agents/SessionDiscovery.h"
#include "Panes/SessionRegistry.h"
#include "Support/AtomicFile.h"

namespace kestrune::TranscriptTail {

namespace fs = std::filesystem;

std::optional<std::string> of(const fs::path& file, uint64_t maxBytes) {
    auto bytes = files::readTail(file, size_t(maxBytes));
    // An empty read gives nothing, so callers never parse a blank tail.
    if (!bytes || bytes->empty()) return std::nullopt;
    return QString::fromUtf8(bytes->data(), qsizetype(bytes->size())).toStdString();
}

std::optional<std::string> forClaudePane(const std::string& paneID, const std::string& cwd,
                                         const SessionRegistry& sessions, const fs::path& projectsRoot) {
    auto record = sessions.record(paneID);
    if (record && record->sessionID) {
        if (auto text = of(ClaudeUsageReader::claudeTranscriptURL(record->cwd, *record->sessionID, projectsRoot), callerBytes))
            return text;
    }
    std::string folderOf = record ? record->cwd : cwd;
    fs::path project = projectsRoot / SessionDiscovery::claudeProjectSlug(folderOf);
    std::error_code ec;
    fs::directory_iterator it(project, ec);
    if (ec) return std::nullopt;
    auto now = fs::file_time_type::clock::now();
    std::optional<fs::path> newest;
    fs::file_time_type newestTime{};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::path& p = it->path();
        if (p.extension() != ".jsonl") continue;
        std::error_code timeError;
        auto modified = fs::last_write_time(p, timeError);
        if (timeError) continue;
        if (std::chrono::duration<double>(now - modified).count() >= recentWindowSeconds) continue;
        if (!newest || modified > newestTime) {
            newest = p;
            newestTime = modified;
        }
    }
    if (!newest) return std::nullopt;
    return of(*newest, callerBytes);
}

std::optional<std::string> forClaudePane(const std::string& paneID, const std::string& cwd,
                                         const SessionRegistry& sessions) {
    return forClaudePane(paneID, cwd, sessions, SessionDiscovery::defaultClaudeProjectsRoot());
}

}  // namespace kestrune::TranscriptTail
