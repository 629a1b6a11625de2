// A host's channel from other threads, beside the real daemon: screens read while the GUI thread
// draws a flood, and input that keeps its order with the host's own.
#include <QQuickWindow>
#include <QThreadPool>
#include <future>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "Panes/HostRequestQueue.h"
#include "Panes/TerminalHostChannel.h"
#include "PanesTestSupport.h"
#include "Support/ThreadHandOff.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using Status = TerminalHost::Status;

class TerminalHostChannelTest : public testing::LocalDaemonTest {};

// Rows "row-N" count up by one; other rows (typed input, the end marker) are left alone, and the
// last counted row may still be half written.
std::optional<std::string> countingRowsFault(const TerminalHostChannel::Screen& screen) {
    std::vector<std::pair<size_t, long>> counted;
    for (size_t i = 0; i < screen.size(); ++i)
        if (screen[i].rfind("row-", 0) == 0) counted.emplace_back(i, std::atol(screen[i].c_str() + 4));
    size_t lastFilled = screen.size();
    while (lastFilled > 0 && screen[lastFilled - 1].empty()) --lastFilled;
    for (size_t k = 1; k < counted.size(); ++k) {
        bool halfWritten = k + 1 == counted.size() && counted[k].first + 1 == lastFilled;
        if (counted[k].second != counted[k - 1].second + 1 && !halfWritten)
            return "'" + screen[counted[k - 1].first] + "' then '" + screen[counted[k].first] + "'";
    }
    return std::nullopt;
}

TEST_F(TerminalHostChannelTest, ReadersOnOtherThreadsSeeWholeScreensWhileThePaneFloods) {
    QQuickWindow window;
    TerminalHost host("flood");
    host.terminalView()->setParentItem(window.contentItem());
    auto channel = host.channel();
    // Nothing runs yet: nothing to read or type into.
    EXPECT_EQ(channel->screen(), nullptr);
    EXPECT_FALSE(channel->sendText("early", true));

    host.start(shell("read go; seq -f 'row-%g' 1 150000; echo flood-done; read x; echo got-$x"), {}, std::nullopt);
    ASSERT_TRUE(waitForStatus(host, Status::running()));
    host.shareScreen(1);
    ASSERT_NE(channel->screen(), nullptr);

    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::string> faults;
    std::set<std::string> firstRows;
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto screen = channel->screen();
                if (!screen) continue;
                auto fault = countingRowsFault(*screen);
                std::lock_guard lock(mutex);
                if (fault) faults.push_back(*fault);
                for (const auto& row : *screen)
                    if (row.rfind("row-", 0) == 0) {
                        firstRows.insert(row);
                        break;
                    }
            }
        });
    // Typed from another thread, the flood starts.
    std::thread([&] { EXPECT_TRUE(channel->sendText("go", true)); }).join();
    bool flooded = pumpUntil([&] { return screenShows(host, "flood-done"); }, std::chrono::seconds(90));
    // Once the pane is quiet the channel holds exactly its screen.
    bool settled = pumpUntil([&] {
        auto screen = channel->screen();
        return screen && *screen == host.terminalView()->emulator().screenLines();
    });
    stop = true;
    for (auto& r : readers) r.join();
    ASSERT_TRUE(flooded) << host.readScreen(5);
    EXPECT_TRUE(settled);
    EXPECT_EQ(faults, std::vector<std::string>{});
    // Republished as the flood scrolled, with no read on the GUI thread.
    EXPECT_GT(firstRows.size(), 2u);

    std::thread([&] { EXPECT_TRUE(channel->sendText("bye", true)); }).join();
    ASSERT_TRUE(waitForScreen(host, "got-bye"));
    ASSERT_TRUE(waitForStatus(host, Status::exited(0)));
    // An ended pane is the GUI thread's to report.
    EXPECT_EQ(channel->screen(), nullptr);
    EXPECT_FALSE(channel->sendText("late", false));
}

TEST_F(TerminalHostChannelTest, InputFromAnotherThreadKeepsItsOrderWithTheHostsOwn) {
    QQuickWindow window;
    TerminalHost host("order");
    host.terminalView()->setParentItem(window.contentItem());
    host.start(shell("read line; echo \"got:$line\"; read x"), {}, std::nullopt);
    ASSERT_TRUE(waitForStatus(host, Status::running()));
    auto channel = host.channel();
    std::string expected = "got:";
    for (int i = 0; i < 16; ++i) {
        std::string word = "w" + std::to_string(i) + "-";
        expected += word;
        if (i % 2) host.sendText(word, false);
        else std::thread([&] { EXPECT_TRUE(channel->sendText(word, false)); }).join();
    }
    host.sendText("", true);
    EXPECT_TRUE(waitForScreen(host, expected)) << host.readScreen(5);
}

TEST_F(TerminalHostChannelTest, TextWithNothingQueuedAheadGoesOutFromTheCallersOwnThread) {
    QQuickWindow window;
    TerminalHost host("direct");
    host.terminalView()->setParentItem(window.contentItem());
    host.start(shell("read line; echo \"got:$line\"; read x"), {}, std::nullopt);
    ASSERT_TRUE(waitForStatus(host, Status::running()));
    // Nothing of the start is still to go out.
    ASSERT_TRUE(pumpUntil([&] { return !host.terminalView()->sizePending(); }));
    host.drainRequestsForTest();
    auto channel = host.channel();
    // Every request thread is busy: text that needed one would wait for them.
    QThreadPool& pool = HostRequestQueue::requestPool();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> busy{0};
    for (int i = 0; i < pool.maxThreadCount(); ++i) {
        std::function<void()> hold = [released, &busy] {
            threads::takenOver(&threads::poolStart);
            ++busy;
            released.wait();
        };
        threads::handedOver(&threads::poolStart);
        pool.start(std::move(hold));
    }
    ASSERT_TRUE(pumpUntil([&] { return busy.load() == pool.maxThreadCount(); }));
    auto sent = std::async(std::launch::async, [&] { return channel->sendText("direct", false); });
    const bool answered = sent.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(answered);
    auto refusal = sent.get();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, std::nullopt);
    host.sendText("", true);
    EXPECT_TRUE(waitForScreen(host, "got:direct")) << host.readScreen(5);
    pool.waitForDone(30000);
}

TEST_F(TerminalHostChannelTest, ASizeChangeReachesAReaderAtOnce) {
    QQuickWindow window;
    TerminalHost host("resized");
    host.terminalView()->setParentItem(window.contentItem());
    host.terminalView()->setSize(QSizeF(640, 400));
    host.start(shell("echo ready; read x"), {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(host, "ready"));
    host.shareScreen(1);
    auto channel = host.channel();
    ASSERT_NE(channel->screen(), nullptr);
    // A reader wants it: a new size is published at once, at the new row count.
    host.terminalView()->setSize(QSizeF(640, 200));
    auto screen = channel->screen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(int(screen->size()), host.terminalView()->emulator().rows());
    EXPECT_EQ(TerminalHostChannel::tail(*screen, 3), host.readScreen(3));
}

}  // namespace
}  // namespace kestrune
