#include "LoopbackModelService.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Goes on after a partial send until nothing is left; empty data succeeds at once. MSG_NOSIGNAL
// turns a peer that hung up into a false result, where SIGPIPE would by default end the whole test
// program.
bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

// The lambda takes unsigned char because tolower() is undefined for negative values, which a plain
// char above 127 can be.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Reads one HTTP/1.1 request: its head and its body (by Content-Length or chunked).
struct HttpReader {
    int fd;
    // Bytes received but not yet consumed. One recv can bring the start of the next request along,
    // so the reader has to live as long as its connection.
    std::string buffer;

    // Adds what one recv delivers, up to 16 KiB. False means the peer closed, the socket failed,
    // or the destructor shut it down, which is how a thread blocked here gets to end.
    bool fill() {
        char chunk[16384];
        for (;;) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer.append(chunk, size_t(n));
            return true;
        }
    }
    // Hands out the line without its CRLF and leaves what follows it in the buffer. An empty line
    // is a success with an empty string, which read() takes as the end of the head.
    bool readLine(std::string& line) {
        for (;;) {
            size_t end = buffer.find("\r\n");
            if (end != std::string::npos) {
                line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                return true;
            }
            // Reached only when no CRLF is buffered yet: past 1 MiB without one the connection is
            // given up, so an endless line cannot grow the buffer without bound.
            if (buffer.size() > (1 << 20) || !fill()) return false;
        }
    }
    // Appends to `out` rather than replacing it, which lets read() gather a chunked body over
    // several calls. A count of 0 succeeds without touching the socket.
    bool readBytes(size_t count, std::string& out) {
        while (buffer.size() < count)
            if (!fill()) return false;
        out.append(buffer, 0, count);
        buffer.erase(0, count);
        return true;
    }
    // False at any point means the request is incomplete and the connection is to be dropped. The
    // method and path may already be filled in by then, so the caller must not use them.
    bool read(std::string& method, std::string& path, std::string& body) {
        std::string line;
        if (!readLine(line)) return false;
        std::istringstream first(line);
        // The HTTP version that follows on the line is ignored.
        first >> method >> path;
        size_t length = 0;
        bool chunked = false;
        for (;;) {
            if (!readLine(line)) return false;
            if (line.empty()) break;
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string key = lower(line.substr(0, colon)), value = line.substr(colon + 1);
            // For a value of nothing but spaces the search gives npos, and the erase then empties
            // the string.
            value.erase(0, value.find_first_not_of(' '));
            if (key == "content-length") length = size_t(std::strtoull(value.c_str(), nullptr, 10));
            if (key == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) chunked = true;
        }
        body.clear();
        // Chunked wins over a Content-Length. With neither header the length is still 0, so a GET
        // gets an empty body without waiting for more bytes.
        if (!chunked) return readBytes(length, body);
        for (;;) {
            if (!readLine(line)) return false;
            // The size is hexadecimal and parsing stops at the first other character, so a chunk
            // extension is ignored: "1a;x=y" gives 26.
            size_t size = size_t(std::strtoull(line.c_str(), nullptr, 16));
            if (size == 0) {
                // Trailer lines after the last chunk are read up to the empty line; left in the
                // buffer, they would be taken for the next request's first line.
                while (readLine(line) && !line.empty()) {
                }
                return true;
            }
            // A chunk's data ends with a CRLF that its size does not count: "5", "hello", "0" and
            // an empty line, each ended by CRLF, make the body "hello".
            std::string crlf;
            if (!readBytes(size, body) || !readBytes(2, crlf)) return false;
        }
    }
};

// Takes content in both forms the protocols allow, a plain string or an array of blocks. Blocks
// without a text string are skipped, the others joined by newlines; any other value gives an empty
// string.
std::string textOf(const json& content) {
    if (content.is_string()) return content.get<std::string>();
    std::string text;
    if (!content.is_array()) return text;
    for (const auto& block : content)
        if (block.is_object() && block.contains("text") && block["text"].is_string()) {
            if (!text.empty()) text += "\n";
            text += block["text"].get<std::string>();
        }
    return text;
}

// The user's own words: the last text block that is no reminder the program added. A prompt sent
// after a failed turn joins the failed one's message as a block of its own.
std::string promptOf(const json& content) {
    if (content.is_string()) return content.get<std::string>();
    if (!content.is_array()) return {};
    // Walks backwards so that the latest words win: for the blocks "QUICK", "SLOW",
    // "<system-reminder>..." the result is "SLOW". With reminders alone, or only tool results, it
    // is empty, which answer() relies on to count a step.
    for (auto it = content.rbegin(); it != content.rend(); ++it)
        if (it->is_object() && it->contains("text") && (*it)["text"].is_string()) {
            std::string text = (*it)["text"].get<std::string>();
            if (!text.starts_with("<system-reminder>")) return text;
        }
    return {};
}

bool hasBlock(const json& content, const char* type) {
    if (!content.is_array()) return false;
    return std::any_of(content.begin(), content.end(),
                       [&](const json& b) { return b.is_object() && b.value("type", "") == type; });
}

// The name must match in case as well: "bash" and "Bash" are two different tools to
// answerAnthropic().
bool offersTool(const json& body, const char* name) {
    if (!body.contains("tools") || !body["tools"].is_array()) return false;
    return std::any_of(body["tools"].begin(), body["tools"].end(),
                       [&](const json& t) { return t.is_object() && t.value("name", "") == name; });
}

// dump() writes the JSON on one line with newlines in strings escaped, so it fits a single data
// field; the empty line ends the event.
std::string sse(const std::string& event, const json& data) { return "event: " + event + "\ndata: " + data.dump() + "\n\n"; }

// There is no Content-Length, so the client learns the end of the stream from the close of the
// connection. That is why answer() returns false after a streamed reply.
const char* const streamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";

// `headers` must be whole lines, each with its own CRLF, since it is pasted in front of
// Content-Length. With keepAlive false the reply announces a close, and the caller then has to end
// the connection.
std::string jsonResponse(int status, const json& body, bool keepAlive, const std::string& headers = {}) {
    const std::string text = body.dump();
    const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status == 400 ? "Bad Request" : "Internal Server Error";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\n" + headers +
           "Content-Length: " + std::to_string(text.size()) + (keepAlive ? "\r\n" : "\r\nConnection: close\r\n") + "\r\n" + text;
}

// Whether `word` stands in `text` as a whole word.
bool hasWord(const std::string& text, const char* word) {
    const size_t n = std::strlen(word);
    // Tries later matches when one is only part of a word: in "SLOWLY SLOW" the match at 0 is
    // followed by "L" and fails, the one at 7 ends the text and counts. An underscore is not
    // alphanumeric, so it bounds a word.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
        const bool after = at + n >= text.size() || !std::isalnum(static_cast<unsigned char>(text[at + n]));
        if (before && after) return true;
    }
    return false;
}

// Whether the answer to this step of the turn is a shell call.
bool callsTool(const LoopbackModelService::Request& r) {
    using T = LoopbackModelService::Turn;
    // An approve turn calls once and then replies; a twice turn calls at steps 0 and 1 and replies
    // at step 2. Both the answer and its token counts depend on this choice.
    return (r.turn == T::approve && r.step == 0) || (r.turn == T::twice && r.step < 2);
}

// Counts that grow with the conversation, as a real service's do: most of the input read from
// the cache, a little written to it, a few tokens new; a call costs more output than a reply.
json anthropicUsage(const json& body, bool tool) {
    // Three messages give 6 new, 67 written to the cache and 1230 read from it; with the 23 of a
    // reply that is 1326 in all. The three input counts are separate and add up.
    const int64_t n = body.contains("messages") && body["messages"].is_array() ? int64_t(body["messages"].size()) : 0;
    return {{"input_tokens", 3 + n}, {"cache_creation_input_tokens", 40 + 9 * n}, {"cache_read_input_tokens", 900 + 110 * n},
            {"output_tokens", tool ? 57 : 23}};
}

json openAIUsage(const json& body, bool tool) {
    const int64_t n = body.contains("input") && body["input"].is_array() ? int64_t(body["input"].size()) : 0;
    // Here the cached tokens are a part of the input, not an addition: four items give 1220 input,
    // 1000 of them cached, and with 27 output a total of 1247.
    const int64_t input = 700 + 130 * n, output = tool ? 61 : 27;
    return {{"input_tokens", input}, {"input_tokens_details", {{"cached_tokens", 600 + 100 * n}}}, {"output_tokens", output},
            {"output_tokens_details", {{"reasoning_tokens", 11}}}, {"total_tokens", input + output}};
}

const std::string quickText = "Done: the quick answer.";
const std::string toolText = "The command ran.";
const std::string slowText =
    "Working through it slowly, one piece after another, so that the answer takes a while to arrive.";

}  // namespace

// If bind, listen or getsockname fails, listen_ becomes -1 and no acceptor thread starts; the
// destructor copes with both states.
LoopbackModelService::LoopbackModelService() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port stays 0, which lets the kernel pick a free port, so that several services can run
    // side by side; getsockname then tells which one it was.
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 64) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listen_);
        listen_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses listen_ as soon as it runs.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters: the acceptor is joined first, so that no connection can be added after the
// sockets are shut down and the threads collected. The listening socket is closed last, when
// nothing uses its number any more.
LoopbackModelService::~LoopbackModelService() {
    stopping_ = true;
    changed_.notify_all();
    if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out and joined without the lock, because serve() needs the mutex
        // to drop its socket before it ends; joining under the lock would deadlock.
        threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
    if (listen_ >= 0) ::close(listen_);
}

std::string LoopbackModelService::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy, so a test can look through it while connection threads go on recording.
std::vector<LoopbackModelService::Request> LoopbackModelService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t LoopbackModelService::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

size_t LoopbackModelService::countOf(Turn turn) const {
    std::lock_guard lock(mutex_);
    return size_t(std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.turn == turn; }));
}

// Counts from the service's start, not from the call, so requests already recorded count too.
// Turn::none stands for requests of any turn here. False means the timeout passed first.
bool LoopbackModelService::waitForRequests(size_t count, std::chrono::milliseconds timeout, Turn turn) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        if (turn == Turn::none) return requests_.size() >= count;
        return size_t(std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.turn == turn; })) >= count;
    });
}

// The first match in this order decides: "SLOW APPROVE" is an approve turn, and its reply after
// the command is still paced because streamText() looks for SLOW itself. The words are
// case-sensitive, and a prompt with none of them gets `otherwise`.
LoopbackModelService::Turn LoopbackModelService::turnFor(const std::string& prompt, Turn otherwise) {
    const auto has = [&](const char* word) { return hasWord(prompt, word); };
    if (has("FAIL")) return Turn::fail;
    if (has("TWICE")) return Turn::twice;
    if (has("APPROVE")) return Turn::approve;
    if (has("LONG")) return Turn::longAnswer;
    if (has("SLOW")) return Turn::slow;
    if (has("QUICK")) return Turn::quick;
    return otherwise;
}

// The return after the switch serves a value outside the enumerators.
const char* LoopbackModelService::name(Turn turn) {
    switch (turn) {
        case Turn::quick: return "quick";
        case Turn::slow: return "slow";
        case Turn::approve: return "approve";
        case Turn::twice: return "twice";
        case Turn::fail: return "fail";
        case Turn::longAnswer: return "long";
        case Turn::side: return "side";
        case Turn::tokens: return "tokens";
        case Turn::none: return "none";
    }
    return "none";
}

void LoopbackModelService::acceptLoop() {
    while (!stopping_) {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal, or a client that went away before it was accepted, does not end the
            // service; other errors do, among them the one after the destructor's shutdown.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard lock(mutex_);
        // Checked again under the lock: a connection that was accepted while the service stops is
        // closed here instead of being served.
        if (stopping_) {
            ::close(fd);
            return;
        }
        fds_.push_back(fd);
        // A finished connection's thread stays in the list until the destructor joins it.
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// Requests on one connection are answered strictly in turn. The loop ends when the peer hangs up,
// the service stops, or answer() says the connection is done.
void LoopbackModelService::serve(int fd) {
    HttpReader reader{fd, {}};
    for (;;) {
        Request request;
        std::string body;
        if (stopping_ || !reader.read(request.method, request.path, body)) break;
        // Parsing without exceptions marks bad input as discarded; it becomes null, so that a
        // request with an empty or unreadable body is still recorded and answered.
        request.body = json::parse(body, nullptr, false);
        if (request.body.is_discarded()) request.body = nullptr;
        if (!answer(fd, request)) break;
    }
    // The socket leaves fds_ and is closed under the same lock. Otherwise the destructor could
    // shut down a number that the kernel had already given to another file.
    std::lock_guard lock(mutex_);
    fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
    ::close(fd);
}

// Classifies and records the request, then answers it; false when the connection is done.
bool LoopbackModelService::answer(int fd, Request& request) {
    // Only the query is cut off for matching, so "/v1/messages?beta=true" counts as
    // "/v1/messages"; the recorded request keeps the full path.
    const std::string path = request.path.substr(0, request.path.find('?'));
    const json& body = request.body;
    if (path.ends_with("/messages/count_tokens")) {
        request.api = Api::anthropic;
        request.turn = Turn::tokens;
    } else if (path.ends_with("/messages") && body.is_object()) {
        request.api = Api::anthropic;
        // Back from the latest prompt: each user message holding tool results is one step done.
        const json& messages = body.contains("messages") ? body["messages"] : json::array();
        if (messages.is_array())
            for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
                if (!it->is_object() || it->value("role", "") != "user") continue;
                const json& content = (*it)["content"];
                // A prompt typed after a refused call comes with that call's result (opencode).
                if (hasBlock(content, "tool_result") && promptOf(content).empty()) {
                    // For a prompt, a tool call and its result, the walk back counts the result as
                    // step 1, skips the assistant's message and stops at the prompt. Results of
                    // earlier prompts are never reached.
                    ++request.step;
                    continue;
                }
                request.prompt = promptOf(content);
                break;
            }
        const bool tools = body.contains("tools") && body["tools"].is_array() && !body["tools"].empty();
        // A request without tools is no turn of the user's conversation and is answered as a side
        // request, whatever words its prompt holds.
        request.turn = tools ? turnFor(request.prompt, defaultTurn_) : Turn::side;
    } else if (path.ends_with("/responses") && body.is_object()) {
        request.api = Api::openai;
        const json& input = body.contains("input") ? body["input"] : json::array();
        bool title = body.value("instructions", "").find("task title") != std::string::npos;
        if (input.is_array())
            for (auto it = input.rbegin(); it != input.rend(); ++it) {
                if (!it->is_object()) continue;
                // An item without a type is treated as a message.
                const std::string type = it->value("type", "message");
                if (type == "function_call_output" || type == "custom_tool_call_output") {
                    // Results are items of their own in this protocol, so two calls returned side
                    // by side count as two steps.
                    ++request.step;
                    continue;
                }
                if (type != "message" || it->value("role", "") != "user") continue;
                std::string text = promptOf((*it)["content"]);
                // The environment and the folder's instructions come as user messages in tags.
                if (text.starts_with("<") || text.starts_with("# AGENTS.md")) continue;
                request.prompt = text;
                break;
            }
        if (input.is_array())
            for (const auto& item : input)
                if (item.is_object() && textOf(item.value("content", json())).find("Generate a concise, single-line task title") !=
                                            std::string::npos)
                    title = true;
        // The title check comes before the prompt's words, since a title request can quote a
        // prompt such as "FAIL" and must not fail for it.
        request.turn = title ? Turn::side : turnFor(request.prompt, defaultTurn_);
    }
    // The recorded total comes from the same functions and the same body as the usage in the
    // answer, so a test can compare it with what the program reports.
    if (request.turn != Turn::tokens && request.turn != Turn::none && request.turn != Turn::fail) {
        const bool tool = callsTool(request);
        if (request.api == Api::anthropic) {
            const json u = anthropicUsage(body, tool);
            for (const char* key : {"input_tokens", "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"})
                request.tokens += u[key].get<int64_t>();
        } else {
            request.tokens = openAIUsage(body, tool)["total_tokens"].get<int64_t>();
        }
    }
    {
        // Recorded before a byte of the answer goes out, so a test can wait for a request whose
        // answer is still held or paced. The lock ends with this block because streamText() and
        // pause() take it again.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    changed_.notify_all();

    if (request.turn == Turn::tokens) return sendAll(fd, jsonResponse(200, {{"input_tokens", 42}}, true));
    if (request.turn == Turn::none) {
        if (path.ends_with("/models")) return sendAll(fd, jsonResponse(200, {{"data", json::array()}, {"models", json::array()}}, true));
        return sendAll(fd, jsonResponse(404, {{"error", {{"type", "not_found_error"}, {"message", "no such endpoint"}}}}, true));
    }
    if (request.turn == Turn::fail) {
        // A negative value leaves the retry header out; 0 sends it and asks for a retry at once.
        const long long after = retryAfterMs_.load();
        sendAll(fd, jsonResponse(500, {{"type", "error"}, {"error", {{"type", "api_error"}, {"message", "Internal server error"}}}}, false,
                                 after >= 0 ? "retry-after-ms: " + std::to_string(after) + "\r\n" : std::string()));
        return false;
    }
    if (request.api == Api::anthropic)
        answerAnthropic(fd, request);
    else
        answerOpenAI(fd, request);
    // Both kinds of answer announce a close, so the connection ends here even if everything was
    // sent.
    return false;
}

// True after the full time, false as soon as the service is seen to be stopping. Other wake-ups on
// the same condition, such as a newly recorded request, only check again and wait on.
bool LoopbackModelService::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, duration, [&] { return stopping_.load(); });
}

// Splits at whitespace and spreads the duration over the words: the 17 words of slowText in 1700
// ms give 100 ms after each, the last included. A duration of 0 sends them without a pause. False
// means a failed send or a stopping service.
bool LoopbackModelService::paced(const std::function<bool(const std::string&)>& send, const std::string& text,
                                 std::chrono::milliseconds duration) {
    std::vector<std::string> pieces;
    std::istringstream words(text);
    for (std::string w; words >> w;) pieces.push_back(w + " ");
    // At least 1 as divisor, so that an empty text does not divide by zero.
    const auto gap = duration / std::max<size_t>(pieces.size(), 1);
    for (const auto& piece : pieces) {
        if (!send(piece)) return false;
        if (duration.count() > 0 && !pause(std::chrono::duration_cast<std::chrono::milliseconds>(gap))) return false;
    }
    return true;
}

// Lasts until holdAnswers() is called: later prompts with HOLD pass straight through too. The flag
// is set under the lock so that a waiter between its check and its sleep cannot miss the wake-up.
void LoopbackModelService::releaseHeld() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

// Affects answers that have not yet passed the wait; one already streaming goes on. Nobody needs
// waking, since this can only make a wait longer.
void LoopbackModelService::holdAnswers() {
    std::lock_guard lock(mutex_);
    released_ = false;
}

// Decides what text is sent and when; `delta` wraps a piece in the protocol's own event. False
// tells the caller to break the stream off without its closing events.
bool LoopbackModelService::streamText(const Request& request, const std::function<bool(const std::string&)>& delta,
                                      const std::string& text) {
    // A side request is exempt, so a title that quotes the held prompt still gets its answer. The
    // lock is confined to this block, because pause() below locks the same mutex.
    if (request.turn != Turn::side && hasWord(request.prompt, "HOLD")) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return released_ || stopping_.load(); });
        if (stopping_) return false;
    }
    // At most 3000 pieces 200 ms apart, about ten minutes; after that the answer ends in the
    // normal way.
    if (request.turn == Turn::longAnswer) {
        // Until the program hangs up or the service stops.
        for (int i = 0; i < 3000; ++i)
            if (!delta("more ") || !pause(200ms)) return false;
        return true;
    }
    // The turn covers a service whose default is slow, the word covers an approve or twice turn
    // that also asks for SLOW in its final reply.
    if (request.turn == Turn::slow || hasWord(request.prompt, "SLOW")) return paced(delta, slowText, slowAnswer());
    return delta(text);
}

void LoopbackModelService::answerAnthropic(int fd, const Request& request) {
    const int id = ++ids_;
    const std::string model = request.body.value("model", "claude-test");
    const bool tool = callsTool(request);
    const std::string text = request.turn == Turn::side ? "Kestrune test" : tool ? "" : request.step > 0 ? toolText : quickText;
    // claude's shell tool is "Bash"; opencode's is "bash" and takes no description.
    const bool lowerBash = offersTool(request.body, "bash") && !offersTool(request.body, "Bash");
    const std::string toolName = lowerBash ? "bash" : "Bash";
    // The step numbers the file, so a twice turn asks for approved-1 and then approved-2, and a
    // test can tell which calls ran.
    json command = {{"command", "touch approved-" + std::to_string(request.step + 1)}};
    if (!lowerBash) command["description"] = "Create a marker file";

    // Without streaming the whole message goes out at once: holding and pacing are part of
    // streamText(), which this path does not use.
    if (!request.body.value("stream", false)) {
        json content = json::array();
        if (tool)
            content.push_back({{"type", "tool_use"}, {"id", "toolu_" + std::to_string(id)}, {"name", toolName}, {"input", command}});
        else
            content.push_back({{"type", "text"}, {"text", request.turn == Turn::slow || request.turn == Turn::longAnswer ? slowText : text}});
        json message = {{"id", "msg_" + std::to_string(id)}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                        {"content", content}, {"stop_reason", tool ? "tool_use" : "end_turn"}, {"stop_sequence", nullptr},
                        {"usage", anthropicUsage(request.body, tool)}};
        sendAll(fd, jsonResponse(200, message, false));
        return;
    }

    // The real service names each answer's request in a header, which claude writes down.
    std::string head = streamHead;
    // The head ends with the last header's CRLF and the empty line's CRLF; inserting two
    // characters before the end puts the new header between them.
    head.insert(head.size() - 2, "request-id: req_" + std::to_string(id) + "\r\n");
    if (!sendAll(fd, head)) return;
    const auto event = [&](const std::string& name, const json& data) { return sendAll(fd, sse(name, data)); };
    // As the real service: the input's counts in message_start with a first output count, the
    // whole usage again in message_delta; a turn's answer thinks first, then speaks, then calls.
    const json usage = anthropicUsage(request.body, tool);
    json started = usage;
    started["output_tokens"] = 1;
    if (!event("message_start", {{"type", "message_start"},
                                 {"message", {{"id", "msg_" + std::to_string(id)}, {"type", "message"}, {"role", "assistant"},
                                              {"model", model}, {"content", json::array()}, {"stop_reason", nullptr},
                                              {"stop_sequence", nullptr}, {"usage", started}}}}))
        return;
    int index = 0;
    // Sends one complete block and moves the index on with its stop event, so the next block gets
    // the following number. False means a send failed.
    const auto block = [&](const json& start, const std::vector<json>& deltas) {
        if (!event("content_block_start", {{"type", "content_block_start"}, {"index", index}, {"content_block", start}})) return false;
        for (const auto& d : deltas)
            if (!event("content_block_delta", {{"type", "content_block_delta"}, {"index", index}, {"delta", d}})) return false;
        return event("content_block_stop", {{"type", "content_block_stop"}, {"index", index++}});
    };
    // A side answer has no thinking, so its text is block 0; in a turn the text is block 1 and a
    // tool call block 2.
    if (request.turn != Turn::side &&
        !block({{"type", "thinking"}, {"thinking", ""}},
               {{{"type", "thinking_delta"}, {"thinking", "The user asked for something; answering it."}},
                {{"type", "signature_delta"}, {"signature", "c2lnbmF0dXJlLW9mLXRoZS10ZXN0cw=="}}}))
        return;
    if (!event("ping", {{"type", "ping"}})) return;
    if (tool) {
        // The call opens with an empty input, and the arguments follow as JSON text in a delta,
        // which the client has to put together and parse.
        if (!block({{"type", "text"}, {"text", ""}}, {{{"type", "text_delta"}, {"text", "I will run a command."}}}) ||
            !block({{"type", "tool_use"}, {"id", "toolu_" + std::to_string(id)}, {"name", toolName}, {"input", json::object()}},
                   {{{"type", "input_json_delta"}, {"partial_json", command.dump()}}}))
            return;
    } else {
        if (!event("content_block_start",
                   {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}}))
            return;
        const auto delta = [&](const std::string& piece) {
            return event("content_block_delta", {{"type", "content_block_delta"}, {"index", index},
                                                 {"delta", {{"type", "text_delta"}, {"text", piece}}}});
        };
        // When the stream breaks off, no stop events follow; the client sees the connection close
        // in the middle of a message.
        if (!streamText(request, delta, text) ||
            !event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}))
            return;
    }
    // The second event is sent only if the first got through.
    event("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", tool ? "tool_use" : "end_turn"}, {"stop_sequence", nullptr}}},
                            {"usage", usage}}) &&
        event("message_stop", {{"type", "message_stop"}});
}

// Streams whatever the request's "stream" says. The response object built here opens the stream
// and is completed with status, output and usage for the closing event.
void LoopbackModelService::answerOpenAI(int fd, const Request& request) {
    const int id = ++ids_;
    const std::string responseID = "resp_" + std::to_string(id), itemID = "msg_" + std::to_string(id);
    const bool tool = callsTool(request);
    const std::string text = request.turn == Turn::side ? "Kestrune test" : request.step > 0 ? toolText : quickText;
    const json response = {{"id", responseID}, {"object", "response"}, {"created_at", 1767000000}, {"status", "in_progress"},
                           {"model", request.body.value("model", "gpt-test")}, {"output", json::array()}};

    if (!sendAll(fd, streamHead)) return;
    // The event's name is taken from the data's own type, so the two cannot disagree; data without
    // a type must not be passed.
    const auto event = [&](const json& data) { return sendAll(fd, sse(data["type"].get<std::string>(), data)); };
    if (!event({{"type", "response.created"}, {"response", response}})) return;

    // A turn reasons first, as the real models do: one more item before the answer or the call.
    json output = json::array();
    // The output index of the current item: 0 for a side answer's message, 1 for the item that
    // follows the reasoning. The added, delta and done events of one item have to carry the same
    // index.
    int at = 0;
    if (request.turn != Turn::side) {
        const json reasoning = {{"type", "reasoning"}, {"id", "rs_" + std::to_string(id)},
                                {"summary", {{{"type", "summary_text"}, {"text", "**Answering the user**"}}}}};
        if (!event({{"type", "response.output_item.added"}, {"output_index", at}, {"item", reasoning}}) ||
            !event({{"type", "response.output_item.done"}, {"output_index", at}, {"item", reasoning}}))
            return;
        output.push_back(reasoning);
        ++at;
    }
    json item;
    if (tool) {
        // The call the request's tools offer; each asks to leave the sandbox, which needs approval.
        std::vector<std::string> offered;
        if (request.body.contains("tools") && request.body["tools"].is_array())
            for (const auto& t : request.body["tools"])
                if (t.is_object()) offered.push_back(t.value("name", ""));
        const auto offers = [&](const char* n) { return std::find(offered.begin(), offered.end(), n) != offered.end(); };
        // Prefers shell_command, then exec_command, and falls back to "shell" when neither is
        // offered. The name also decides the form of the arguments below: a string, a string under
        // another key, or an argument list.
        const std::string name = offers("shell_command") ? "shell_command" : offers("exec_command") ? "exec_command" : "shell";
        json arguments;
        const std::string command = "touch approved-" + std::to_string(request.step + 1);
        if (name == "shell_command")
            arguments = {{"command", command}};
        else if (name == "exec_command")
            arguments = {{"cmd", command}};
        else
            arguments = {{"command", {"bash", "-lc", command}}};
        arguments["sandbox_permissions"] = "require_escalated";
        arguments["justification"] = "Create a marker file outside the sandbox";
        // The arguments travel as JSON text inside a string, not as an object. The item is
        // complete from the start, so no argument deltas are sent and the done event repeats it.
        item = {{"type", "function_call"}, {"id", "fc_" + std::to_string(id)}, {"call_id", "call_" + std::to_string(id)},
                {"name", name}, {"arguments", arguments.dump()}, {"status", "completed"}};
        if (!event({{"type", "response.output_item.added"}, {"output_index", at}, {"item", item}})) return;
    } else {
        if (!event({{"type", "response.output_item.added"}, {"output_index", at},
                    {"item", {{"type", "message"}, {"id", itemID}, {"role", "assistant"}, {"status", "in_progress"},
                              {"content", json::array()}}}}))
            return;
        // Gathers what was really streamed, so the finished item's text equals the sum of its
        // deltas, including the space after the last word of a paced answer.
        std::string sent;
        const auto delta = [&](const std::string& piece) {
            sent += piece;
            return event({{"type", "response.output_text.delta"}, {"item_id", itemID}, {"output_index", at},
                          {"content_index", 0}, {"delta", piece}});
        };
        if (!streamText(request, delta, text)) return;
        item = {{"type", "message"}, {"id", itemID}, {"role", "assistant"}, {"status", "completed"},
                {"content", {{{"type", "output_text"}, {"text", sent}, {"annotations", json::array()}}}}};
    }
    if (!event({{"type", "response.output_item.done"}, {"output_index", at}, {"item", item}})) return;
    output.push_back(item);
    // A copy of the opening object, so the id and model stay the same in the first and last event.
    json done = response;
    done["status"] = "completed";
    done["output"] = output;
    done["usage"] = openAIUsage(request.body, tool);
    event({{"type", "response.completed"}, {"response", done}});
}

}  // namespace kestrune::testing
