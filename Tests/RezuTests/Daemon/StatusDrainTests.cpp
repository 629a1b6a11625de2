// A drain racing its pane's program: the program had its file open when the daemon took it and
// writes its next word through it while the daemon reads (every other turn truncating the file
// to that word's length after). Whatever the daemon caught, each word
// is told once: a done told twice would read as a second turn, and the second carries no note
// of why the first failed.
#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "StatusSubscription.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

size_t wordsIn(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

TEST(StatusDrain, AWordWrittenWhileItsFileIsReadIsToldOnce) {
    const auto dir = testing::makeTempDir("status-drain");
    const std::string file = (dir / "p-1").string();
    StatusMemory memory;
    constexpr int turns = 3000;
    int raced = 0;
    for (int turn = 0; turn < turns; ++turn) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "running", 7), 7);
        // Its next word, as a program writes a file it has open: emptied, then written.
        std::atomic<bool> go{false}, written{false}, wrote{false};
        std::thread program([&] {
            while (!go.load()) std::this_thread::yield();
            // Some runtimes then truncate the file to what they wrote: its times move, its word
            // does not.
            wrote = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, "done", 4, 0) == 4 && (turn % 2 == 0 || ::ftruncate(fd, 4) == 0);
            written = true;
        });
        std::string told;
        go = true;
        // Drains race the writer while it writes, then take what it left.
        while (!written.load()) drainStatusDir(dir, told, &memory);
        program.join();
        ::close(fd);
        ASSERT_TRUE(wrote.load());
        for (int again = 0; again < 3; ++again) drainStatusDir(dir, told, &memory);
        ASSERT_EQ(wordsIn(told, "\"done\""), 1u) << told;
        raced += wordsIn(told, "\"running\"") > 0;
    }
    // Many turns raced: the running was taken before the done came.
    EXPECT_GT(raced, 0);
}
}  // namespace
}  // namespace kestrune
