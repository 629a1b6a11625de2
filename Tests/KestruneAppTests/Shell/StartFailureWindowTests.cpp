// The application started the way the desktop starts it, on an X server of the test's own: a
// start that cannot go on shows its reason in a window and ends with status 1 once the window
// is closed, as a user closes it from its title bar.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "TestSupport.h"

extern char** environ;

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Xvfb on a display it picks itself (-displayfd), stopped with the object.
class PrivateXServer {
public:
    PrivateXServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Test programs end without running static destructors: the server goes with them.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() == 1) ::_exit(0);
            ::dup2(fds[1], 3);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&p, 1, 30000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateXServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct ShownWindow {
    xcb_window_t id = 0;
    std::string title;
};

// The mapped top-level windows and their titles (no window manager: they are the root's children).
std::vector<ShownWindow> shownWindows(xcb_connection_t* x) {
    std::vector<ShownWindow> out;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
    if (!tree) return out;
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, children[i]), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable) continue;
        xcb_get_property_reply_t* name = xcb_get_property_reply(
            x, xcb_get_property(x, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        if (name) {
            out.push_back({children[i], std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                                    size_t(xcb_get_property_value_length(name)))});
            std::free(name);
        }
    }
    std::free(tree);
    return out;
}

xcb_atom_t atom(xcb_connection_t* x, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// What the close button of a title bar sends.
void askToClose(xcb_connection_t* x, xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(x, "WM_PROTOCOLS");
    event.data.data32[0] = atom(x, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(x);
}

std::optional<int> exitStatusWithin(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The instance root's lock cannot be taken (its place is a folder): the start says so on
// standard error and in a window, and waits there for the user before it ends with status 1.
// (Permission bits do not stop root, so a read-only folder is no failure every runner sees.)
TEST(StartFailureWindow, AnInstanceRootItCannotLockIsToldInAWindowThenTheAppEndsWith1) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    const fs::path scratch = testing::makeTempDir("start-failure");
    const fs::path root = scratch / "root", home = scratch / "home", run = scratch / "run";
    for (const auto& dir : {root / "run" / "app.lock", home, run}) fs::create_directories(dir);
    fs::permissions(root / "run", fs::perms::owner_all);
    fs::permissions(run, fs::perms::owner_all);
    const fs::path errors = scratch / "stderr.txt";

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "QT_QPA_PLATFORM" || name == "HOME" || name == "KESTRUNE_ROOT" ||
            name.rfind("XDG_", 0) == 0)
            continue;
        env.push_back(entry);
    }
    for (std::string entry : {"DISPLAY=" + server.display(), std::string("QT_QPA_PLATFORM=xcb"), "HOME=" + home.string(),
                              "KESTRUNE_ROOT=" + root.string(), "XDG_RUNTIME_DIR=" + run.string(),
                              "XDG_CONFIG_HOME=" + (home / ".config").string(),
                              "XDG_DATA_HOME=" + (home / ".local/share").string()})
        env.push_back(entry);
    const std::string app = (testing::binDir() / "Kestrune").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(app.c_str()), nullptr};
        ::execve(app.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reap{pid};

    xcb_connection_t* x = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(x), 0);
    std::optional<ShownWindow> shown;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        for (const auto& w : shownWindows(x))
            if (w.title == "Kestrune cannot start") shown = w;
        if (!shown) {
            ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the app ended without a window: " << testing::readFile(errors);
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(shown) << testing::readFile(errors);
    // The window waits for the user; the reason is on standard error too, word for word.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    const std::string reason = "cannot lock " + (root / "run" / "app.lock").string() + ": Is a directory";
    EXPECT_NE(testing::readFile(errors).find("Kestrune: " + reason), std::string::npos) << testing::readFile(errors);

    askToClose(x, shown->id);
    std::optional<int> status = exitStatusWithin(pid, 60s);
    xcb_disconnect(x);
    ASSERT_TRUE(status) << "still running after its window was closed";
    EXPECT_EQ(*status, 1);
    reap.pid = -1;
}

}  // namespace
}  // namespace kestrune
