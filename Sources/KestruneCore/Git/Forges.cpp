/*
 * Picks the forge client that matches a remote's kind and supplies the libcurl function that such
 * clients send requests through. Each call of that function runs performOnce for one exchange on a
 * fresh handle, and loops only to follow a redirect. libcurl's own redirect handling is off, so
 * the loop can compare origins before the request headers are sent again. The only state shared
 * between calls is the flag for libcurl's one-time set-up.
 */
#include "Git/Forges.h"

#include <curl/curl.h>
#include <strings.h>

#include <cctype>
#include <mutex>

#include "Git/ForgejoForge.h"
#include "Git/GitHubForge.h"
#include "Git/GitLabForge.h"

namespace kestrune::Forges {

std::shared_ptr<const Forge> make(const ForgeRemote& remote, const std::string& token, HTTPFunction http) {
    if (!remote.kind) return nullptr;
    switch (*remote.kind) {
        case ForgeKind::github: return std::make_shared<GitHubForge>(remote, token, std::move(http));
        case ForgeKind::gitlab: return std::make_shared<GitLabForge>(remote, token, std::move(http));
        case ForgeKind::forgejo: return std::make_shared<ForgejoForge>(remote, token, std::move(http));
    }
    // Reached only when the kind holds a value outside the three enumerators.
    return nullptr;
}

namespace {

// libcurl may call this many times for one body, so the data is appended. Returning any number
// other than the bytes received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Frees the handle and header list on every return path of performOnce. libcurl does not copy the
// list, so it has to live until the transfer is over. Copying an Easy would free both twice.
struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        if (headers) curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
};

// scheme://host:port of an absolute URL, lower-cased, with the default port filled in.
std::string originOf(const std::string& url) {
    // `origin` stays empty when the URL does not parse or lacks a part. Because the default port
    // is filled in, an https URL without a port and the same one with :443 give equal text.
    CURLU* u = curl_url();
    std::string origin;
    if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        if (scheme && host && port) origin = std::string(scheme) + "://" + host + ":" + port;
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    if (u) curl_url_cleanup(u);
    for (auto& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

Result<HTTPResponse, ForgeError> performOnce(const HTTPRequest& request, double fallbackTimeout, std::string& location) {
    Easy easy;
    if (!easy.handle) return unexpected(ForgeError::transport("could not start an HTTP request"));
    CURL* h = easy.handle;
    std::string body;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    // Zero or a negative number means that the request has no time-out of its own. libcurl takes
    // milliseconds, so 2.5 seconds becomes 2500.
    double timeout = request.timeoutSeconds > 0 ? request.timeoutSeconds : fallbackTimeout;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which would be a hazard in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    for (const auto& [name, value] : request.headers)
        easy.headers = curl_slist_append(easy.headers, (name + ": " + value).c_str());
    // No "Expect: 100-continue" round trip for bodies, and no Accept the client did not ask for.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    bool hasAccept = false;
    for (const auto& header : request.headers)
        if (strcasecmp(header.first.c_str(), "Accept") == 0) hasAccept = true;
    // To libcurl, a header name followed by a bare colon means that its default header is left
    // out.
    if (!hasAccept) easy.headers = curl_slist_append(easy.headers, "Accept:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // libcurl keeps only a pointer to the body, so `request` must stay unchanged until the
    // transfer ends. The explicit size lets a body contain zero bytes. With a method such as
    // PATCH, CUSTOMREQUEST keeps the method word while these options supply the data.
    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        // An explicit size of zero stops libcurl from asking its read callback for a body.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        return unexpected(ForgeError::transport(detail));
    }
    // An HTTP error such as 404 still counts as a completed exchange: it is returned as a
    // response, and only transport failures become errors.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* redirect = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
    // The pointer belongs to the handle, so the text is copied before Easy releases it.
    location = redirect ? redirect : "";
    return HTTPResponse{static_cast<int>(status), std::move(body)};
}

}  // namespace

HTTPFunction urlSessionHTTP(double timeout) {
    return [timeout](const HTTPRequest& request) -> Result<HTTPResponse, ForgeError> {
        // At the first request, not when the session is made at start: the TLS library's set-up
        // costs a start that talks to no forge about 2 MiB resident.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        HTTPRequest current = request;
        // Taken from the first request and never updated, so each hop is held to the original
        // origin.
        const std::string origin = originOf(request.url);
        for (int hop = 0;; ++hop) {
            std::string location;
            auto response = performOnce(current, timeout, location);
            if (!response) return response;
            int s = response->status;
            bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
            bool readOnly = current.method == "GET" || current.method == "HEAD";
            // Hops 0 to 4 may be followed, which allows five redirects and six requests. A
            // redirect that is not followed is returned as it stands, not as an error, and a POST
            // is never repeated.
            if (!redirect || location.empty() || !readOnly || hop >= 5 || originOf(location) != origin) return response;
            current.url = location;
        }
    };
}

}  // namespace kestrune::Forges
