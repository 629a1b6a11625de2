// The application offscreen with its automation socket, a browser pane in its window driven by
// the command line against a page from a loopback HTTP server.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/JSON.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"

// Runs the built application and its command-line tool as real processes and compares what the
// tool prints. The page comes from a small server on a thread inside the test process. The
// environment has to be set before the application is spawned, because this array is handed to it
// at that moment, and no command is sent until the application answers a first one. The steps form
// one sequence on a single pane, each relying on the page as the previous step left it.
extern char** environ;

namespace kestrune {
namespace {

// Runs the tool once and waits up to 60 seconds. When there is no result a default one is
// returned, so callers can compare output without unwrapping.
SubprocessResult cli(const std::vector<std::string>& args) {
    SubprocessOptions o;
    o.executable = (testing::binDir() / "kestrune-cli").string();
    o.arguments = args;
    o.environment = subprocess::currentEnvironment();
    o.timeout = std::chrono::seconds(60);
    auto r = runSubprocess(o);
    return r ? *r : SubprocessResult{};
}

// Answers every request on 127.0.0.1 with one page, on a thread of its own.
class PageServer {
public:
    explicit PageServer(std::string page) : page_(std::move(page)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the system picks a free one; getsockname then reads back
        // which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, once the socket is listening and the members it uses are set. A client
        // that connects before the first accept waits in the listen queue.
        thread_ = std::thread([this] {
            while (!stop_) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) break;
                // The request is read but not looked at, so every path gets the same page.
                char buf[4096];
                (void)!::recv(c, buf, sizeof buf, 0);
                std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(page_.size()) + "\r\n\r\n" + page_;
                (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~PageServer() {
        // The flag stops a thread that is busy with a request, and the shutdown wakes one blocked
        // in accept. Both must come before the join, which would otherwise wait forever.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    std::string page_;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destroying thread writes it while the server thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(BrowserEndToEndTest, TheCommandLineDrivesABrowserPane) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    // Declared before the Stop guard and so destroyed after it: the page stays available until the
    // application has ended.
    PageServer server("<html><head><title>e2e</title></head><body>"
                      "<button onclick=\"document.title='clicked'\">Go</button><input placeholder='name'></body></html>");
    std::string app = (testing::binDir() / "Kestrune").string();
    char* argv[] = {app.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, app.c_str(), nullptr, nullptr, argv, environ), 0);
    // Ends the application on every way out of the test, including a failed ASSERT. It asks with
    // SIGTERM, polls for 10 seconds without blocking, then kills and reaps the process.
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            int status = 0;
            if (!testing::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10))) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            (void)cli({"stop-all"});
        }
    } stop{pid};
    // The spawn returns long before the socket answers, so a harmless command is repeated every
    // 100 ms, for up to 30 seconds.
    ASSERT_TRUE(testing::waitUntil([] { return cli({"capabilities"}).exitStatus == 0; }, std::chrono::seconds(30),
                                   std::chrono::milliseconds(100)));

    auto created = parseJSON(cli({"create-browser-pane", "--json"}).standardOutput);
    ASSERT_TRUE(created && created->contains("paneID"));
    std::string pane = (*created)["paneID"];

    auto navigated = cli({"browser-navigate", pane, server.url()});
    EXPECT_EQ(navigated.standardOutput, "navigated\n") << navigated.standardError;
    EXPECT_EQ(cli({"browser-eval", pane, "document.title"}).standardOutput, "e2e\n");
    // Besides showing the outline, this numbers the elements, which the click on 0 and the typing
    // into 1 need.
    EXPECT_EQ(cli({"browser-snapshot", pane}).standardOutput, "[0] <button button> \"Go\"\n[1] <input input> \"name\"\n");
    EXPECT_EQ(cli({"browser-click", pane, "0"}).standardOutput, "clicked\n");
    EXPECT_EQ(cli({"browser-eval", pane, "document.title"}).standardOutput, "clicked\n");
    EXPECT_EQ(cli({"browser-type", pane, "1", "typed by an agent"}).standardOutput, "typed\n");
    EXPECT_EQ(cli({"browser-eval", pane, "document.querySelector('input').value"}).standardOutput,
              "typed by an agent\n");
    // The outline ends at 1, so the tool exits with a failure and puts the message on standard
    // error.
    auto missing = cli({"browser-click", pane, "7"});
    EXPECT_NE(missing.exitStatus, 0);
    EXPECT_NE(missing.standardError.find("click: not found"), std::string::npos) << missing.standardError;

    // The pane is shown in the window, so its page can be captured.
    std::string png = (testing::makeTempDir("shot") / "page.png").string();
    auto shot = cli({"browser-screenshot", pane, "--out", png});
    EXPECT_EQ(shot.exitStatus, 0) << shot.standardError;
    std::ifstream in(png, std::ios::binary);
    // Prefilled with zeros, so a missing or short file fails the comparison with the eight-byte
    // PNG signature.
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace kestrune
