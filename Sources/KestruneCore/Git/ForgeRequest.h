#pragma once
// The request pipeline every forge client follows: URL building, the 60-second request,
// the 2xx check with JSON decoding, and HTTP failures mapped to ForgeError.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Git/Forge.h"
#include "Support/JSON.h"

namespace kestrune::ForgeRequest {

inline constexpr double timeoutSeconds = 60;
inline constexpr const char* userAgent = "Kestrune";

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// How an appended path is written: percent-encoded here (GitHub, Forgejo), or already
// encoded by the client (GitLab's project segment).
enum class PathEncoding { encodeHere, alreadyEncoded };

// The base URL with `path` (beginning with "/") appended to its path and the query items
// set; transport("bad url") when the base cannot be taken apart.
Result<std::string, ForgeError> url(const std::string& base, std::string_view path, const QueryItems& query,
                                    PathEncoding encoding);

// Percent-encodes every character outside the path characters of a URL ("/" kept).
std::string encodePath(std::string_view text);
// Percent-encodes text for one path segment: kept are letters, digits and - . _ ~ ! $ & ' ( ) * + , = : @.
std::string encodeSegment(std::string_view text);

// 401 unauthorized, 404 notFound, else http with the body's "message" or the body text.
ForgeError mapError(int status, const std::string& body);

// The forge's own headers (credentials, media type, API version) followed by the User-Agent
// every forge is sent.
HTTPRequest request(std::string url, std::string method, std::vector<std::pair<std::string, std::string>> headers);
// Adds a JSON body and its content type.
void setJSONBody(HTTPRequest& request, const Json& body);

// Sends and decodes a 2xx body as T; anything else becomes mapError.
template <class T>
Result<T, ForgeError> send(const HTTPFunction& http, const HTTPRequest& request) {
    auto response = http(request);
    if (!response) return unexpected(response.error());
    if (response->status < 200 || response->status > 299) return unexpected(mapError(response->status, response->body));
    auto decoded = decodeJSON<T>(std::string_view(response->body));
    if (!decoded) return unexpected(ForgeError::decoding(decoded.error().describe()));
    return std::move(decoded).value();
}

}  // namespace kestrune::ForgeRequest
