/*
 * Takes git remote addresses apart and maps forge kinds to and from their wire names.
 * ForgeRemote::parse splits off the host, cuts the path into pieces, picks the kind and derives
 * the API base from it. Any step that finds the text unusable ends the parse with nothing, so a
 * returned remote has a host, an owner, a repository and a base URL that libcurl accepts.
 */
#include "Git/ForgeRemote.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "Support/Unicode.h"

namespace kestrune {

const WireNames<ForgeKind> forgeKindNames{{
    {ForgeKind::github, "github"},
    {ForgeKind::gitlab, "gitlab"},
    {ForgeKind::forgejo, "forgejo"},
}};

const std::vector<ForgeKind>& allForgeKinds() {
    static const std::vector<ForgeKind> kinds{ForgeKind::github, ForgeKind::gitlab, ForgeKind::forgejo};
    return kinds;
}

std::string_view wireName(ForgeKind kind) { return forgeKindNames.name(kind); }
std::optional<ForgeKind> forgeKind(std::string_view rawValue) { return forgeKindNames.value(rawValue); }
bool fromJSON(const Json& j, ForgeKind& out, const JsonPath& path) { return forgeKindNames.read(j, out, path); }
Json toJSON(ForgeKind kind) { return std::string(wireName(kind)); }

std::string ForgeRemote::fullPath() const { return (namespacePath.empty() ? owner : namespacePath) + "/" + repo; }

namespace {

// Only parses the text with libcurl and sends nothing. The handle is released whether or not the
// text was accepted.
bool validURL(const std::string& text) {
    CURLU* url = curl_url();
    if (!url) return false;
    bool ok = curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(url);
    return ok;
}

bool dotSegment(std::string_view piece) { return piece == "." || piece == ".."; }

}  // namespace

std::optional<ForgeRemote> ForgeRemote::parse(std::string_view remoteURL, std::optional<ForgeKind> kindHint) {
    std::string text = unicode::trimmed(remoteURL);
    if (text.empty()) return std::nullopt;

    std::string_view rest = text;
    char separator = ':';
    if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest = rest.substr(scheme + 3);
        separator = '/';
    }
    size_t sep = rest.find(separator);
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view authority = rest.substr(0, sep);
    std::string_view path = rest.substr(sep + 1);

    // User information goes before the port is cut, because "user:password@host" has a colon of
    // its own that would otherwise end the host too early.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (size_t colon = authority.find(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
    if (authority.empty()) return std::nullopt;

    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        auto piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Empty pieces are dropped, so leading, doubled and trailing slashes make no difference:
        // "/a//b/" gives a and b.
        if (!piece.empty()) pieces.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (!pieces.empty() && pieces.back().size() >= 4 && pieces.back().compare(pieces.back().size() - 4, 4, ".git") == 0)
        pieces.back().erase(pieces.back().size() - 4);
    // An owner and a repository are the minimum; the index arithmetic below relies on two pieces.
    if (pieces.size() < 2) return std::nullopt;

    ForgeRemote remote;
    remote.host = std::string(authority);
    remote.repo = pieces.back();
    remote.owner = pieces[pieces.size() - 2];
    // A last piece of just ".git" is empty once its suffix is gone.
    if (remote.repo.empty()) return std::nullopt;
    // "." and ".." would walk the API request to another path of the forge.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (dotSegment(pieces[i])) return std::nullopt;
        // For "group/sub/app.git" the owner is "sub", the repository "app" and this path
        // "group/sub".
        remote.namespacePath += (i ? "/" : "") + pieces[i];
    }
    // Checked on the name without its suffix, so "...git", which has become "..", is refused too.
    if (dotSegment(remote.repo)) return std::nullopt;

    std::string lower = unicode::lowercased(remote.host);
    if (lower.find("github") != std::string::npos) {
        remote.kind = ForgeKind::github;
    } else if (lower.find("gitlab") != std::string::npos) {
        remote.kind = ForgeKind::gitlab;
    } else {
        // The hint counts only when the host name itself does not tell; without a hint the kind
        // stays empty.
        remote.kind = kindHint;
    }

    if (remote.kind == ForgeKind::github) {
        remote.apiBaseURL = remote.host == publicGitHubHost ? std::string(publicGitHubAPI) : "https://" + remote.host + "/api/v3";
    } else if (remote.kind == ForgeKind::gitlab) {
        remote.apiBaseURL = "https://" + remote.host + "/api/v4";
    } else {
        // Covers Forgejo and also an undetermined kind, so apiBaseURL is filled even when kind is
        // empty.
        remote.apiBaseURL = "https://" + remote.host + "/api/v1";
    }
    if (!validURL(remote.apiBaseURL)) return std::nullopt;
    return remote;
}

}  // namespace kestrune
