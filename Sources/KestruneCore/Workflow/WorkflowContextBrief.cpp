/*
 * Builds the section that tells an agent about its context sources. Each target is first turned
 * into a local path if it names one, then read through the supplied reader. Readable text is
 * quoted within a per-source share of the budget; otherwise the block names memory entries or asks
 * the agent to open the source itself.
 */
#include "Workflow/WorkflowContextBrief.h"

#include <algorithm>

#include "Support/AtomicFile.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowText.h"

namespace kestrune::WorkflowContextBrief {

namespace {
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a file URL ("file:///a/b%20c" → "/a/b c"); nothing when it is not one.
std::optional<std::string> fileURLPath(const std::string& url) {
    // Relies on the caller having matched the seven-character scheme; a shorter string would make
    // substr throw.
    std::string rest = url.substr(7);  // after "file://"
    size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string path = rest.substr(slash);
    // The query and fragment are cut before decoding, so an encoded "%3F" or "%23" stays part of
    // the file name.
    size_t cut = path.find_first_of("?#");
    if (cut != std::string::npos) path.resize(cut);
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%') {
            // An escape needs two digits after the percent sign; a path ending in "%2" is rejected
            // rather than read past its end.
            if (i + 2 >= path.size()) return std::nullopt;
            int h = hexValue(path[i + 1]), l = hexValue(path[i + 2]);
            if (h < 0 || l < 0) return std::nullopt;
            decoded += static_cast<char>(h * 16 + l);
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    return decoded;
}
}  // namespace

FileReader defaultReader() {
    return [](const std::string& path) -> std::optional<std::string> {
        auto bytes = files::read(path);
        if (!bytes || !unicode::isValidUTF8(*bytes)) return std::nullopt;
        return bytes;
    };
}

std::optional<std::string> localPath(const std::string& target, const std::string& projectRoot) {
    if (target.empty()) return std::nullopt;
    std::string lower = unicode::lowercased(target);
    if (startsWith(lower, "http://") || startsWith(lower, "https://")) return std::nullopt;
    if (startsWith(lower, "file://")) return fileURLPath(target);
    std::string expanded = paths::expandTilde(target);
    if (startsWith(expanded, "/")) return expanded;
    // With root "/p", "docs/a.md" becomes "/p/docs/a.md".
    return (std::filesystem::path(projectRoot) / expanded).string();
}

std::string render(const std::vector<WorkflowContextSource>& sources, const std::string& projectRoot, size_t budget,
                   const FileReader& readFile, bool sharedMemory) {
    if (sources.empty()) return {};
    // The empty check above keeps this from dividing by zero. Three sources share 4000 as 1333
    // each; forty would get 100 but are raised to 200, so the total can exceed the budget.
    size_t perSource = std::max<size_t>(budget / sources.size(), 200);
    std::string out = "## Context sources\n";
    for (size_t i = 0; i < sources.size(); ++i) {
        const auto& source = sources[i];
        std::string target = workflowtext::trimmed(source.urlOrPath);
        std::string block = "### " + source.title + "\n" + target;
        std::optional<std::string> text;
        if (auto path = localPath(target, projectRoot)) {
            if (auto content = readFile(*path)) {
                std::string t = workflowtext::trimmed(*content);
                // A blank file counts as unread, so the source falls through to the memory or
                // fetch wording.
                if (!t.empty()) text = std::move(t);
            }
        }
        if (text) {
            std::string body;
            if (unicode::graphemeCount(*text) <= perSource) {
                body = *text;
            } else {
                body = unicode::graphemePrefix(*text, perSource);
                // Cuts back to the last line break so the quote ends on a whole line; text without
                // one is cut at the limit. The marker comes on top of the share.
                size_t nl = body.rfind('\n');
                if (nl != std::string::npos) body.resize(nl);
                body += "\n\u2026 (truncated)";
            }
            block += "\n```\n" + body + "\n```";
        } else if (!source.memoryIDs.empty() && sharedMemory) {
            block += "\nIndexed in shared memory \u2014 call memory_get for: ";
            for (size_t k = 0; k < source.memoryIDs.size(); ++k) {
                if (k > 0) block += ", ";
                block += source.memoryIDs[k];
            }
        } else {
            block += "\n(not indexed and not readable as a local file \u2014 fetch or open it yourself)";
        }
        if (i > 0) out += "\n\n";
        out += block;
    }
    return out;
}

}  // namespace kestrune::WorkflowContextBrief
