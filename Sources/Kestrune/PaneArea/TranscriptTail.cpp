/*
 * Picks a transcript file and reads only its end, so the cost stays bounded however long the
 * session grows.
 */
#include "PaneArea/TranscriptTail.h"

#include <fstream>

#include "Agents/SessionDiscovery.h"
#include "Panes/AgentPaneServices.h"

namespace kestrune::TranscriptTail {

namespace fs = std::filesystem;

std::optional<std::string> of(const fs::path& file, size_t maxBytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    // A file of 100000 bytes with a limit of 65536 is read from 34464, a shorter one from 0. The
    // cut ignores line and character boundaries, so the first line may be partial.
    std::streamoff start = size > std::streamoff(maxBytes) ? size - std::streamoff(maxBytes) : 0;
    in.seekg(start);
    std::string out(size_t(size - start), '\0');
    in.read(out.data(), std::streamsize(out.size()));
    // Reaching the end early is accepted, since the file may have shrunk after it was measured;
    // the resize below drops the unread bytes.
    if (!in && !in.eof()) return std::nullopt;
    out.resize(size_t(in.gcount()));
    return out;
}

std::optional<std::string> forClaudePane(const std::string& paneID, const std::string& cwd) {
    auto record = AgentPaneServices::shared().sessionRecord(paneID);
    std::string folder = record ? record->cwd : cwd;
    fs::path project = SessionDiscovery::defaultClaudeProjectsRoot() / SessionDiscovery::claudeProjectSlug(folder);
    // An unreadable session file is no failure: the search for the newest transcript follows.
    if (record && record->sessionID)
        if (auto tail = of(project / (*record->sessionID + ".jsonl"), claudeTailBytes)) return tail;
    std::error_code ec;
    fs::path newest;
    fs::file_time_type newestTime{};
    for (const auto& entry : fs::directory_iterator(project, ec)) {
        if (entry.path().extension() != ".jsonl") continue;
        auto t = entry.last_write_time(ec);
        if (ec) continue;
        if (newest.empty() || t > newestTime) {
            newest = entry.path();
            newestTime = t;
        }
    }
    if (newest.empty()) return std::nullopt;
    return of(newest, claudeTailBytes);
}

}  // namespace kestrune::TranscriptTail
