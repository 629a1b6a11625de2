/*
 * Supplies the steps around a forge call: building the URL, filling the request, adding a JSON
 * body and turning a failed status into a ForgeError. A client builds the URL first, passes it to
 * request, adds a body if it has one, and hands the result to send, which calls mapError for
 * statuses outside 2xx. Nothing here does any network traffic itself.
 */
#include "Git/ForgeRequest.h"

#include <nlohmann/json.hpp>

#include "Support/Unicode.h"

namespace kestrune::ForgeRequest {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. Byte 0xC3 gives
// "%C3": the high four bits index 'C', the low four '3'.
std::string encode(std::string_view text, std::string_view alsoKept) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes must be unsigned, since a negative char would index outside the hex table.
    for (unsigned char c : text) {
        if (isUnreserved(c) || alsoKept.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

// Query names and values keep only unreserved characters, so a branch name can never add
// or change a parameter.
std::string encodeQueryComponent(std::string_view text) { return encode(text, ""); }

}  // namespace

std::string encodePath(std::string_view text) { return encode(text, "!$&'()*+,;=:@/"); }
// Unlike encodePath this escapes "/", so "group/sub" stays one segment as "group%2Fsub"; ";" is
// escaped as well.
std::string encodeSegment(std::string_view text) { return encode(text, "!$&'()*+,=:@"); }

Result<std::string, ForgeError> url(const std::string& base, std::string_view path, const QueryItems& query,
                                    PathEncoding encoding) {
    auto bad = [] { return unexpected(ForgeError::transport("bad url")); };
    size_t scheme = base.find("://");
    if (scheme == std::string::npos || scheme == 0) return bad();
    // The search starts behind "://" so that the slashes of the scheme are not taken for the path.
    // A query or fragment in the base is dropped.
    size_t pathStart = base.find_first_of("/?#", scheme + 3);
    std::string origin = base.substr(0, pathStart);
    // Nothing between the scheme and the path means there is no host.
    if (origin.size() == scheme + 3) return bad();
    std::string basePath;
    if (pathStart != std::string::npos && base[pathStart] == '/') {
        size_t end = base.find_first_of("?#", pathStart);
        basePath = base.substr(pathStart, end == std::string::npos ? std::string::npos : end - pathStart);
    }
    for (char c : origin + basePath)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '<' || c == '>' || c == '\\') return bad();
    // Keeps the join to a single slash: "/api/v1/" and "/repos" give "/api/v1/repos".
    if (!basePath.empty() && basePath.back() == '/' && !path.empty() && path.front() == '/') basePath.pop_back();

    // Encoding a finished path again would turn its "%2F" into "%252F".
    std::string result = origin + basePath + (encoding == PathEncoding::encodeHere ? encodePath(path) : std::string(path));
    if (!query.empty()) {
        result += '?';
        for (size_t i = 0; i < query.size(); ++i) {
            if (i) result += '&';
            result += encodeQueryComponent(query[i].first) + "=" + encodeQueryComponent(query[i].second);
        }
    }
    return result;
}

// 401 and 404 are decided by status alone and their bodies ignored. Otherwise a string "message"
// in a JSON object is preferred to the raw body.
ForgeError mapError(int status, const std::string& body) {
    if (status == 401) return ForgeError::unauthorized();
    if (status == 404) return ForgeError::notFound();
    auto parsed = parseJSON(body);
    if (parsed && parsed->is_object()) {
        auto it = parsed->find("message");
        if (it != parsed->end() && it->is_string()) return ForgeError::http(status, it->get<std::string>());
    }
    // A body that is not valid UTF-8 is dropped, which leaves an error text with only the status.
    return ForgeError::http(status, unicode::isValidUTF8(body) ? body : std::string());
}

HTTPRequest request(std::string url, std::string method, std::vector<std::pair<std::string, std::string>> headers) {
    HTTPRequest r;
    r.url = std::move(url);
    r.method = std::move(method);
    r.headers = std::move(headers);
    r.headers.emplace_back("User-Agent", userAgent);
    r.timeoutSeconds = timeoutSeconds;
    return r;
}

// Call it once per request: a second call replaces the body but appends another Content-Type
// header.
void setJSONBody(HTTPRequest& request, const Json& body) {
    request.body = encodeJSON(body);
    request.headers.emplace_back("Content-Type", "application/json");
}

}  // namespace kestrune::ForgeRequest
