// How long wide requests take: the JSON reader's parse of one object with many members beside
// the library's own ordered parser (the one whose key scans made the reference quadratic), and
// the real daemon's answer to such a request while another connection's hello waits behind it.
//
//   WideRequestBench [--keys 10000,60000,100000] [--repeats 5] [--daemon build/bin/kestrune-ptyd]
//                    [--reference-keys 10000,30000] [--only wide|tiny] [--reference OLD-DAEMON]
//                    [--rounds 5] [--tiny-mib 16]
//
// Figures are medians of --repeats runs, in milliseconds; the reference runs only for the key
// counts of --reference-keys (at 100,000 keys it takes tens of seconds).
//
// The tiny section sends requests of --tiny-mib of one-digit values ("v":[0,0,0,...]) to a
// fresh daemon: one alone, then four at once on four connections, then a `write` of that length;
// meanwhile another connection types a key into a pane every 5 ms on a fixed schedule, and each
// key's delay counts from when it was due. With --reference the same runs go to a second daemon
// binary (an older build), the two alternated --rounds times; figures are medians of the rounds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "Support/JSON.h"

namespace fs = std::filesystem;
using bench::median;
using Clock = std::chrono::steady_clock;

namespace {

// Splits on commas, so "10000,60000" gives {10000, 60000}. Empty text gives an empty list, and an
// item without a leading number makes std::stoul throw.
std::vector<size_t> list(const std::string& text) {
    std::vector<size_t> out;
    std::stringstream s(text);
    for (std::string item; std::getline(s, item, ',');) out.push_back(std::stoul(item));
    return out;
}

// Two keys give {"key0":0,"key1":1}, and none gives {}. The names are all different, so a parser
// that scans the earlier members for a duplicate finds none and has to go through them all.
std::string wideParams(size_t keys) {
    std::string text = "{";
    for (size_t i = 0; i < keys; ++i) text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

double timed(const std::function<void()>& f) {
    auto t = Clock::now();
    f();
    return bench::ms(t);
}

// Returns a connected descriptor that the caller closes, or -1. Callers that wait for a daemon to
// come up simply try again on -1.
int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr starts zeroed and the copy stops one byte short, so the path stays terminated. The path
    // has to fit in sun_path.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads one byte at a time so that nothing after the newline is taken: callers use the same
// descriptor again for the next answer, and no buffer is kept between calls. The newline is
// dropped. A closed connection gives what came before it, or an empty string.
std::string lineOf(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

// send may take only part of a long request, so it goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE that would end the bench. Nothing
// reports a failed send here.
void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += size_t(n);
    }
}

// ---- tiny values: long requests against another client's keystrokes ----

struct RunningDaemon {
    // A child of this process, which stopDaemon waits for; -1 until it is spawned.
    pid_t pid = -1;
    fs::path folder;
    std::string socket;
};

// Starts a daemon on a socket in a folder of its own and returns once a connection to it succeeds.
// The process id and `name` keep the folders of different benches and daemons apart. After 1000
// tries, 10 ms apart, it ends the whole bench.
RunningDaemon startDaemon(const std::string& exe, const std::string& name) {
    RunningDaemon d;
    d.folder = fs::temp_directory_path() / ("tiny-bench-" + std::to_string(::getpid()) + "-" + name);
    // A folder left under the same name could still hold a socket file, so it goes before the
    // daemon starts.
    fs::remove_all(d.folder);
    fs::create_directories(d.folder);
    d.socket = (d.folder / "rezu.sock").string();
    d.pid = bench::spawn({exe, "--socket", d.socket});
    for (int i = 0; i < 1000; ++i) {
        int fd = connectTo(d.socket);
        if (fd >= 0) {
            ::close(fd);
            return d;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "the daemon %s did not answer\n", exe.c_str());
    std::exit(1);
}

// Asks for shutdown, waits for the answer line or the end of the connection, then reaps the child.
// The folder is removed last, when the daemon no longer runs in it.
void stopDaemon(RunningDaemon& d) {
    int fd = connectTo(d.socket);
    sendAll(fd, "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"shutdown\"}\n");
    (void)lineOf(fd);
    ::close(fd);
    ::waitpid(d.pid, nullptr, 0);
    fs::remove_all(d.folder);
}

// One request on a fresh connection; its answer line.
std::string callOnce(const std::string& socket, const std::string& line) {
    // The connection is new for each call, so threads can call this at once without their answers
    // mixing, and the fixed "id":1 in the requests does no harm.
    int fd = connectTo(socket);
    sendAll(fd, line);
    std::string answer = lineOf(fd);
    ::close(fd);
    return answer;
}

// `pane` and `script` are pasted into the JSON as they are, so neither may hold a quote, a
// backslash or a control character. An answer without "result" ends the bench, since the figures
// need the pane.
void spawnPane(const std::string& socket, const std::string& pane, const std::string& script) {
    std::string answer = callOnce(socket, R"({"jsonrpc":"2.0","id":1,"method":"spawn","params":{"paneID":")" + pane +
                                              R"(","executable":"/bin/sh","args":["-c",")" + script +
                                              R"("],"env":{},"initialRows":24,"initialCols":80}})" "\n");
    if (answer.find("\"result\"") == std::string::npos) {
        std::fprintf(stderr, "spawn %s failed: %s\n", pane.c_str(), answer.c_str());
        std::exit(1);
    }
}

// Resident and peak resident memory of a process, MiB.
std::pair<double, double> residentMiB(pid_t pid) {
    auto text = bench::readFile("/proc/" + std::to_string(pid) + "/status").value_or("");
    // A status line reads like "VmRSS:   20480 kB". strtod skips the blanks and stops at the unit,
    // and 20480 / 1024 gives 20 MiB. A missing field, as when the process is gone, gives 0.
    auto field = [&](const char* name) {
        auto at = text.find(name);
        return at == std::string::npos ? 0.0 : std::strtod(text.c_str() + at + std::strlen(name), nullptr) / 1024.0;
    };
    return {field("VmRSS:"), field("VmHWM:")};
}

// Each added ",0" is two bytes, so the finished line, newline included, is `bytes` long or one
// byte less. If `bytes` is smaller than the head and tail together, the line still holds its
// single first 0.
std::string tinyValuesRequest(size_t bytes) {
    std::string head = R"({"jsonrpc":"2.0","id":1,"method":"resize","params":{"paneID":"keys","cols":80,"rows":24,"v":[0)";
    std::string tail = "]}}\n";
    std::string line = head;
    line.reserve(bytes);
    while (line.size() + 2 + tail.size() <= bytes) line += ",0";
    return line + tail;
}

// `bytes` must be at least the length of the head and tail, because the subtraction is unsigned.
std::string longWriteRequest(size_t bytes) {
    std::string head = R"({"jsonrpc":"2.0","id":1,"method":"write","params":{"paneID":"sink","base64":")";
    std::string tail = "\"}}\n";
    // Base64 comes in groups of four characters, so the body is rounded down to a multiple of 4
    // and needs no padding: room for 1003 characters gives 1000. The line is at most 3 bytes under
    // `bytes`.
    size_t body = (bytes - head.size() - tail.size()) / 4 * 4;
    return head + std::string(body, 'A') + tail;
}

// Types a key into the "keys" pane every 5 ms, each key due at its slot whether or not the last
// was answered; a key's delay runs from when it was due to its answer.
class Typist {
public:
    // The threads start in the body, when every member they share is already built.
    explicit Typist(const std::string& socket) : fd_(connectTo(socket)) {
        reader_ = std::thread([this] { readAnswers(); });
        writer_ = std::thread([this] { type(); });
    }
    // The order matters. The writer is joined first, so no key is sent after the write side is
    // shut. The shutdown lets the daemon see the end of the input, and the reader leaves when the
    // daemon closes its end. Only then is the descriptor closed, with no thread left using it.
    ~Typist() {
        stop_ = true;
        writer_.join();
        ::shutdown(fd_, SHUT_WR);
        reader_.join();
        ::close(fd_);
    }
    // Delays, ms, of the keys due between the two times.
    std::vector<double> delays(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex_);
        std::vector<double> out;
        for (const auto& [id, key] : keys_) {
            // A key belongs to the window it was due in, even if its answer came later: one due 3
            // ms before `to` and answered 20 ms after it counts as 23 ms.
            if (key.due < from || key.due > to) continue;
            auto answered = key.answered.value_or(Clock::now());  // unanswered yet: as long as it waited
            out.push_back(std::chrono::duration<double, std::milli>(answered - key.due).count());
        }
        return out;
    }

private:
    // `answered` stays empty until readAnswers meets the key's id.
    struct Key {
        Clock::time_point due;
        std::optional<Clock::time_point> answered;
    };
    void type() {
        auto due = Clock::now();
        for (int64_t id = 100; !stop_; ++id) {
            std::this_thread::sleep_until(due);
            {
                // The key is entered before it is sent, so its answer always finds an entry. The
                // lock is let go before the send, so a stalled send holds up neither the reader
                // nor delays().
                std::lock_guard lock(mutex_);
                keys_[id] = Key{due, std::nullopt};
            }
            sendAll(fd_, R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                             R"(,"method":"write","params":{"paneID":"keys","base64":"aw=="}})" "\n");
            // If a send begun on its slot takes 12 ms, the slot at 5 ms is already past and the
            // next key is due at 12 ms. The slots at 5 and 10 ms are not made up in a burst.
            due += std::chrono::milliseconds(5);
            if (due < Clock::now()) due = Clock::now();  // a stalled send: the next key is due now
        }
    }
    void readAnswers() {
        for (;;) {
            std::string line = lineOf(fd_);
            // An empty line here means that the connection has ended.
            if (line.empty()) return;
            auto at = line.find("\"id\":");
            // A line without an id answers no key and is passed over.
            if (at == std::string::npos) continue;
            // 5 is the length of "id": with its quotes and colon, so the number is read from just
            // after it.
            int64_t id = std::strtoll(line.c_str() + at + 5, nullptr, 10);
            std::lock_guard lock(mutex_);
            if (auto it = keys_.find(id); it != keys_.end()) it->second.answered = Clock::now();
        }
    }
    // One thread only writes to the descriptor and the other only reads, so it needs no lock;
    // mutex_ guards keys_.
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    // Entries are kept for the typist's whole life, so delays() can be asked about a window that
    // is already over. Each call goes through all of them.
    std::map<int64_t, Key> keys_;
    std::thread reader_, writer_;
};

struct TinyRound {
    // Every figure is a double so that tinySection can pick each one by member pointer in a single
    // table.
    double one = 0, four = 0, write = 0;                  // ms to the (last) answer
    double keysIdle = 0, keysOne = 0, keysFour = 0, keysWrite = 0;  // keystroke p99, ms
    double keysMaxFour = 0;
    double residentAfter = 0, peak = 0;                   // MiB
};

// Runs the steps in turn on one fresh daemon: idle, one request, four at once, one long write. A
// single typist types through them all, and each step's keystroke figures come from the keys due
// in its window.
TinyRound tinyRound(const std::string& exe, const std::string& name, size_t bytes) {
    TinyRound r;
    RunningDaemon d = startDaemon(exe, name);
    spawnPane(d.socket, "keys", "stty raw -echo; exec cat >/dev/null");
    spawnPane(d.socket, "sink", "stty raw -echo; exec cat >/dev/null");
    const std::string tiny = tinyValuesRequest(bytes), write = longWriteRequest(bytes);
    {
        // The typist lives only inside this block, so its connection is closed before the daemon
        // is told to stop.
        Typist typist(d.socket);
        auto idleFrom = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        r.keysIdle = bench::percentile(typist.delays(idleFrom, Clock::now()), 0.99);

        auto t = Clock::now();
        (void)callOnce(d.socket, tiny);
        r.one = bench::ms(t);
        // Gives keys due near the end of the window time to be answered; one still open is counted
        // only up to the moment delays() looks. The window itself ends with the request's answer,
        // so the keys typed during this pause are left out.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        r.keysOne = bench::percentile(typist.delays(t, t + std::chrono::duration_cast<Clock::duration>(
                                                                std::chrono::duration<double, std::milli>(r.one))),
                                      0.99);

        t = Clock::now();
        std::vector<std::thread> senders;
        for (int i = 0; i < 4; ++i) senders.emplace_back([&] { (void)callOnce(d.socket, tiny); });
        for (auto& s : senders) s.join();
        // Taken after every sender is joined, so it is the time to the last of the four answers.
        r.four = bench::ms(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto during = typist.delays(t, t + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(r.four)));
        r.keysFour = bench::percentile(during, 0.99);
        r.keysMaxFour = during.empty() ? 0 : *std::max_element(during.begin(), during.end());
        // Read before the long write, so that the write's memory is not in this figure.
        r.residentAfter = residentMiB(d.pid).first;

        t = Clock::now();
        (void)callOnce(d.socket, write);
        r.write = bench::ms(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        r.keysWrite = bench::percentile(typist.delays(t, t + std::chrono::duration_cast<Clock::duration>(
                                                                  std::chrono::duration<double, std::milli>(r.write))),
                                        0.99);
    }
    // VmHWM is the highest value over the process's life, so it covers every step. It must be read
    // before stopDaemon, while the process still has its /proc entry.
    r.peak = residentMiB(d.pid).second;
    stopDaemon(d);
    return r;
}

// Cuts at the third space: "0.52 0.58 0.59 1/467 12345" gives "0.52 0.58 0.59". With "?" every
// find gives npos, which plus one wraps to 0, and the whole text is returned.
std::string loadAverage() {
    auto text = bench::readFile("/proc/loadavg").value_or("?");
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

void tinySection(const std::string& daemon, const std::string& reference, int rounds, size_t mib) {
    const size_t bytes = (mib << 20) - 4096;  // under the daemon's longest pending line
    std::printf("\n%zu MiB requests of one-digit values, medians of %d rounds%s; load %s at the start\n", mib, rounds,
                reference.empty() ? "" : " (daemons alternated)", loadAverage().c_str());
    std::vector<TinyRound> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        // Even rounds run the current daemon first and odd rounds the reference, so a drift in the
        // machine's load does not always fall on the same one.
        bool referenceFirst = !reference.empty() && i % 2 == 1;
        if (referenceFirst) theirs.push_back(tinyRound(reference, "reference", bytes));
        ours.push_back(tinyRound(daemon, "current", bytes));
        if (!reference.empty() && !referenceFirst) theirs.push_back(tinyRound(reference, "reference", bytes));
    }
    // The median is taken for each figure on its own, so the rows of one column can come from
    // different rounds.
    auto med = [](const std::vector<TinyRound>& v, double TinyRound::*field) {
        std::vector<double> values;
        for (const auto& r : v) values.push_back(r.*field);
        return values.empty() ? 0.0 : median(values);
    };
    const std::pair<const char*, double TinyRound::*> rows[] = {
        {"one request answered, ms", &TinyRound::one},
        {"four at once, the last answered, ms", &TinyRound::four},
        {"a write of that length answered, ms", &TinyRound::write},
        {"keystroke p99 with nothing else, ms", &TinyRound::keysIdle},
        {"keystroke p99 during the one, ms", &TinyRound::keysOne},
        {"keystroke p99 during the four, ms", &TinyRound::keysFour},
        {"longest keystroke during the four, ms", &TinyRound::keysMaxFour},
        {"keystroke p99 during the write, ms", &TinyRound::keysWrite},
        {"resident after the four, MiB", &TinyRound::residentAfter},
        {"peak resident, MiB", &TinyRound::peak},
    };
    std::printf("%-40s %12s %12s %10s\n", "", "current", reference.empty() ? "" : "reference", reference.empty() ? "" : "ref/cur");
    for (const auto& [label, field] : rows) {
        double a = med(ours, field);
        if (reference.empty()) {
            std::printf("%-40s %12.1f\n", label, a);
            continue;
        }
        double b = med(theirs, field);
        // A current figure of 0 prints a ratio of 0.0 instead of dividing by it.
        std::printf("%-40s %12.1f %12.1f %10.1f\n", label, a, b, a > 0 ? b / a : 0.0);
    }
    std::printf("load %s at the end\n", loadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> keys{10'000, 60'000, 100'000}, referenceKeys{10'000, 30'000};
    int repeats = 5, rounds = 5;
    size_t tinyMiB = 16;
    // Goes two levels up from the program and into bin: build/bench/WideRequestBench gives
    // build/bin/kestrune-ptyd.
    std::string daemon = (fs::path(argv[0]).parent_path().parent_path() / "bin" / "kestrune-ptyd").string();
    std::string reference, only;
    // Options are read as name and value pairs. An unknown name is skipped with its value, and a
    // last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--keys") keys = list(argv[i + 1]);
        else if (a == "--reference-keys") referenceKeys = list(argv[i + 1]);
        else if (a == "--repeats") repeats = std::stoi(argv[i + 1]);
        else if (a == "--daemon") daemon = argv[i + 1];
        else if (a == "--reference") reference = argv[i + 1];
        else if (a == "--rounds") rounds = std::stoi(argv[i + 1]);
        else if (a == "--tiny-mib") tinyMiB = std::stoul(argv[i + 1]);
        else if (a == "--only") only = argv[i + 1];
    }
    if (only == "tiny") {
        tinySection(daemon, reference, rounds, tinyMiB);
        return 0;
    }

    std::printf("parse of one object, ms (median of %d)\n%10s %12s %14s %8s\n", repeats, "keys", "parseJSON",
                "ordered_json", "ratio");
    for (size_t n : keys) {
        std::string text = wideParams(n);
        std::vector<double> ours, theirs;
        for (int r = 0; r < repeats; ++r) ours.push_back(timed([&] { (void)kestrune::parseJSON(text); }));
        // The reference runs only for a count found in both lists; with the defaults that is
        // 10,000.
        bool withReference = std::find(referenceKeys.begin(), referenceKeys.end(), n) != referenceKeys.end();
        if (withReference)
            for (int r = 0; r < repeats; ++r) theirs.push_back(timed([&] {
                // `parsed` is destroyed inside the lambda, so the time covers freeing the tree as
                // well as building it.
                auto parsed = nlohmann::ordered_json::parse(text);
                (void)parsed;
            }));
        if (withReference)
            std::printf("%10zu %12.2f %14.2f %8.1f\n", n, median(ours), median(theirs), median(theirs) / median(ours));
        else
            std::printf("%10zu %12.2f %14s %8s\n", n, median(ours), "-", "-");
    }

    // The daemon: a wide request on one connection, a hello on another sent just after it.
    fs::path folder = fs::temp_directory_path() / ("wide-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::string socket = (folder / "rezu.sock").string();
    pid_t pid = bench::spawn({daemon, "--socket", socket});
    int control = -1;
    // The first connection that succeeds is kept: it carries every wide request and the shutdown
    // at the end.
    for (int i = 0; i < 500 && control < 0; ++i) {
        control = connectTo(socket);
        if (control < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (control < 0) {
        std::fprintf(stderr, "the daemon did not answer on %s\n", socket.c_str());
        return 1;
    }
    std::printf("\nkestrune-ptyd, ms (median of %d)\n%10s %14s %18s %14s\n", repeats, "keys", "wide answer",
                "hello behind it", "lone hello");
    for (size_t n : keys) {
        std::string wide = R"({"jsonrpc":"2.0","id":1,"method":"resize","params":)" + wideParams(n) + "}\n";
        std::vector<double> answers, behind, alone;
        for (int r = 0; r < repeats; ++r) {
            // Connected before the clock starts, so that connecting is in neither figure.
            int other = connectTo(socket);
            auto t = Clock::now();
            sendAll(control, wide);
            sendAll(other, "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"hello\"}\n");
            // The hello is read first and the wide answer after it, so the time noted for the wide
            // answer is never below the hello's. Both lines must be read in each run, or the next
            // run would read an old answer.
            std::string helloLine = lineOf(other);
            behind.push_back(bench::ms(t));
            (void)lineOf(control);
            answers.push_back(bench::ms(t));
            // Both earlier answers are in by now, so this hello has neither request ahead of it
            // and serves as the baseline for the one behind the wide request.
            auto lone = Clock::now();
            sendAll(other, "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"hello\"}\n");
            (void)lineOf(other);
            alone.push_back(bench::ms(lone));
            ::close(other);
            if (helloLine.find("\"result\"") == std::string::npos) std::fprintf(stderr, "hello failed: %s\n", helloLine.c_str());
        }
        std::printf("%10zu %14.2f %18.2f %14.2f\n", n, median(answers), median(behind), median(alone));
    }
    sendAll(control, "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"shutdown\"}\n");
    (void)lineOf(control);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(folder);
    // Reached with --only absent or "wide", as "tiny" has already returned; without --only both
    // sections run.
    if (only != "wide") tinySection(daemon, reference, rounds, tinyMiB);
    return 0;
}
