// How long wide requests take: the JSON reader's parse of one object with many members beside
// the library's own ordered parser (the one whose key scans made the reference quadratic), and
// the real daemon's answer to such a request while another connection's hello waits behind it.
//
//   WideRequestBench [--keys 10000,60000,100000] [--repeats 5] [--daemon build/bin/kestrune-ptyd]
//                    [--reference-keys 10000,30000]
//
// Figures are medians of --repeats runs, in milliseconds; the reference runs only for the key
// counts of --reference-keys (at 100,000 keys it takes tens of seconds).
#include <chrono>
#include <functional>
#include <cstdio>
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

std::vector<size_t> list(const std::string& text) {
    std::vector<size_t> out;
    std::stringstream s(text);
    for (std::string item; std::getline(s, item, ',');) out.push_back(std::stoul(item));
    return out;
}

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

int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string lineOf(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += size_t(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> keys{10'000, 60'000, 100'000}, referenceKeys{10'000, 30'000};
    int repeats = 5;
    std::string daemon = (fs::path(argv[0]).parent_path().parent_path() / "bin" / "kestrune-ptyd").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--keys") keys = list(argv[i + 1]);
        else if (a == "--reference-keys") referenceKeys = list(argv[i + 1]);
        else if (a == "--repeats") repeats = std::stoi(argv[i + 1]);
        else if (a == "--daemon") daemon = argv[i + 1];
    }

    std::printf("parse of one object, ms (median of %d)\n%10s %12s %14s %8s\n", repeats, "keys", "parseJSON",
                "ordered_json", "ratio");
    for (size_t n : keys) {
        std::string text = wideParams(n);
        std::vector<double> ours, theirs;
        for (int r = 0; r < repeats; ++r) ours.push_back(timed([&] { (void)kestrune::parseJSON(text); }));
        bool withReference = std::find(referenceKeys.begin(), referenceKeys.end(), n) != referenceKeys.end();
        if (withReference)
            for (int r = 0; r < repeats; ++r) theirs.push_back(timed([&] {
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
            int other = connectTo(socket);
            auto t = Clock::now();
            sendAll(control, wide);
            sendAll(other, "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"hello\"}\n");
            std::string helloLine = lineOf(other);
            behind.push_back(bench::ms(t));
            (void)lineOf(control);
            answers.push_back(bench::ms(t));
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
    return 0;
}
