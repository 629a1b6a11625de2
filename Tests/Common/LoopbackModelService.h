#pragma once
// A model service on 127.0.0.1 for the real agent programs under test: the Anthropic Messages API
// (`POST /v1/messages`, `POST /v1/messages/count_tokens`) and the OpenAI Responses API
// (`POST /v1/responses`), streamed as server-sent events in the shapes the real services send.
// Each connection is served on a thread of its own, so a long answer never holds up another.
//
// What a turn does is chosen by a word in the user's latest prompt (upper case, a whole word):
//   QUICK    a short answer at once (also, unless `setDefaultTurn` says otherwise, any prompt
//            without one of the words below: a notice the app types in, say)
//   SLOW     an answer streamed over `slowAnswer()` (6 s unless set)
//   APPROVE  one shell call that needs the user's approval (claude: a Bash tool_use, opencode: bash; codex: a
//            shell call with sandbox_permissions "require_escalated"), then a short answer, or
//            with SLOW in the prompt too a slow one
//   TWICE    two such calls one after the other in the same turn, then an answer as APPROVE's
//   FAIL     HTTP 500 on every attempt, so the error outlives the program's retries
//   LONG     an answer that streams until the program hangs up (interrupt it)
//   HOLD     (beside any of the above) the answer's text waits until `releaseHeld()`, so a test
//            can act while the agent's turn is in flight
// Answers come in the real services' shapes: a turn's answer thinks first (a thinking block, a
// reasoning item), then speaks or calls; Anthropic usage in message_start and again, whole, in
// message_delta; counts that grow with the conversation.
// The shell call runs `touch approved-<n>` in the program's folder, so the test can see it ran.
// Requests without tools (claude's title and topic checks) and codex's own thread-title turn are
// side requests: answered at once, whatever their words.
//
// Every request is recorded; `waitForRequests(n)` waits for the n-th to arrive.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::testing {

class LoopbackModelService {
public:
    enum class Api { anthropic, openai, other };
    enum class Turn { quick, slow, approve, twice, fail, longAnswer, side, tokens, none };

    struct Request {
        Api api = Api::other;
        std::string method, path;
        nlohmann::json body;  // null when the body was no JSON
        std::string prompt;   // the latest user prompt's text
        Turn turn = Turn::none;
        int step = 0;  // tool results already in the turn
        // The tokens its answer's usage reports (input of every kind and output); 0 for one
        // answered with no usage.
        int64_t tokens = 0;
    };

    LoopbackModelService();
    ~LoopbackModelService();
    LoopbackModelService(const LoopbackModelService&) = delete;
    LoopbackModelService& operator=(const LoopbackModelService&) = delete;

    int port() const { return port_; }
    // `http://127.0.0.1:PORT`; claude takes it as it is, codex wants `/v1` after it.
    std::string baseURL() const;

    void setSlowAnswer(std::chrono::milliseconds duration) { slow_ = duration; }
    // The wait a FAIL answer asks for before the next try (`retry-after-ms`), which opencode keeps
    // to; none: the program's own schedule.
    void setRetryAfter(std::optional<std::chrono::milliseconds> wait) { retryAfterMs_ = wait ? wait->count() : -1; }
    // What a prompt without any of the words gets.
    void setDefaultTurn(Turn turn) { defaultTurn_ = turn; }
    std::chrono::milliseconds slowAnswer() const { return slow_; }
    // Lets every held answer, and every later one, go on; `holdAnswers` holds them again.
    void releaseHeld();
    void holdAnswers();

    std::vector<Request> requests() const;
    size_t requestCount() const;
    // Requests of one kind of turn (side requests and token counts left out unless asked for).
    size_t countOf(Turn turn) const;
    // Waits until at least `count` requests (of `turn`, when given) have arrived.
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                         Turn turn = Turn::none) const;

    static Turn turnFor(const std::string& prompt, Turn otherwise = Turn::quick);
    static const char* name(Turn turn);

private:
    void acceptLoop();
    void serve(int fd);
    bool answer(int fd, Request& request);
    void answerAnthropic(int fd, const Request& request);
    void answerOpenAI(int fd, const Request& request);
    // Streams `text` in pieces spread over `duration`; false when the client hung up or we stop.
    bool paced(const std::function<bool(const std::string&)>& send, const std::string& text,
               std::chrono::milliseconds duration);
    bool pause(std::chrono::milliseconds duration);
    // The answer's text as the turn asks for it: endless for a long answer, paced for a slow one,
    // at once otherwise; false when the client hung up or we stop.
    bool streamText(const Request& request, const std::function<bool(const std::string&)>& delta, const std::string& text);

    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::chrono::milliseconds> slow_{std::chrono::seconds(6)};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
    std::vector<int> fds_;
    std::atomic<int> ids_{0};
    std::atomic<Turn> defaultTurn_{Turn::quick};
    std::atomic<long long> retryAfterMs_{-1};  // none when negative
    bool released_ = false;  // under mutex_
};

}  // namespace kestrune::testing
