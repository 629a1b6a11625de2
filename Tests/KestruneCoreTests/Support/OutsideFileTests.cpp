// What another program can leave where a file is read: every reader refuses it at once with an
// error naming the file, the process goes on, and nothing the user had is written over.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Agents/AgentSessions.h"
#include "Agents/UsageReader.h"
#include "Memory/MemoryServerConfig.h"
#include "Orchestration/RunHistoryStore.h"
#include "Support/AtomicFile.h"
#include "Support/UniqueFD.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

enum class Planted { fifo, deviceLink, huge, folder };
constexpr Planted allPlanted[] = {Planted::fifo, Planted::deviceLink, Planted::huge, Planted::folder};
constexpr const char* plantedNames[] = {"a FIFO", "a link to /dev/zero", "a 1 GiB file", "a folder"};

void plant(Planted what, const fs::path& path) {
    fs::create_directories(path.parent_path());
    switch (what) {
    case Planted::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Planted::deviceLink: fs::create_symlink("/dev/zero", path); break;
    case Planted::huge: {
        UniqueFD fd(::open(path.c_str(), O_CREAT | O_WRONLY, 0600));
        ASSERT_EQ(::ftruncate(fd.get(), off_t(1) << 30), 0);  // sparse: nothing written
        break;
    }
    case Planted::folder: fs::create_directory(path); break;
    }
}

// The planted thing is still where it was, or was moved aside whole: nothing replaced it unseen.
bool stillThere(Planted what, const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    switch (what) {
    case Planted::fifo: return S_ISFIFO(st.st_mode);
    case Planted::deviceLink: return S_ISLNK(st.st_mode);
    case Planted::huge: return S_ISREG(st.st_mode) && st.st_size == off_t(1) << 30;
    case Planted::folder: return S_ISDIR(st.st_mode);
    }
    return false;
}

std::optional<fs::path> movedAside(const fs::path& path) {
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().rfind(path.filename().string() + ".unreadable-", 0) == 0) return entry.path();
    return std::nullopt;
}

// A reader that blocks on what it was given would hold the test forever: give up on it loudly.
void returnsPromptly(const std::function<void()>& reader, const std::string& what) {
    auto done = std::async(std::launch::async, reader);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << what << " never returned";
        std::_Exit(1);
    }
    done.get();
}

TEST(OutsideFiles, EachKindOfFileHasItsOwnCap) {
    fs::path dir = testing::makeTempDir("caps");
    ASSERT_TRUE(files::writeAtomically(dir / "status", std::string(files::caps::word + 1, 'x')));
    auto status = files::readOrError(dir / "status", files::caps::word);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "cannot read " + (dir / "status").string() + ": larger than 4 KiB");
    EXPECT_TRUE(files::read(dir / "status"));  // as a document it is short

    ASSERT_TRUE(files::writeAtomically(dir / "settings", std::string(files::caps::document + 1, ' ')));
    auto settings = files::readOrError(dir / "settings");
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, "cannot read " + (dir / "settings").string() + ": larger than 8 MiB");
    EXPECT_TRUE(files::read(dir / "settings", files::caps::large));

    // Heads and tails take a part of a file of any length.
    ASSERT_TRUE(files::writeAtomically(dir / "log", "first\nsecond\nthird\n"));
    EXPECT_EQ(files::readPart(dir / "log", 0, 5).value_or(""), "first");
    EXPECT_EQ(files::readPart(dir / "log", 6, 100).value_or(""), "second\nthird\n");
    EXPECT_EQ(files::readPart(dir / "log", 100, 5).value_or("?"), "");
    EXPECT_EQ(files::readTail(dir / "log", 6).value_or(""), "third\n");
    EXPECT_EQ(files::readTail(dir / "log", 1000).value_or(""), "first\nsecond\nthird\n");
}

TEST(OutsideFiles, WhatStandsInAFilesPlaceIsRefusedByEveryReader) {
    for (Planted what : allPlanted) {
        const std::string name = plantedNames[int(what)];
        SCOPED_TRACE(name);
        fs::path dir = testing::makeTempDir("planted");

        // The reader itself, whole and in parts.
        plant(what, dir / "file");
        returnsPromptly([&] {
            auto whole = files::readOrError(dir / "file");
            ASSERT_FALSE(whole);
            EXPECT_NE(whole.error().message.find((dir / "file").string()), std::string::npos) << whole.error().message;
            if (what != Planted::huge) {
                EXPECT_FALSE(files::readPart(dir / "file", 0, 4096));
                EXPECT_FALSE(files::readTail(dir / "file", 4096));
            }
        }, "files::read on " + name);

        // Settings: start from defaults, and a change is not written over what is there.
        plant(what, dir / "settings.json");
        returnsPromptly([&] {
            UserDefaults settings(dir / "settings.json", true);
            EXPECT_FALSE(settings.string("k"));
            settings.setString("k", "v");
        }, "settings on " + name);
        EXPECT_TRUE(stillThere(what, dir / "settings.json"));

        plant(what, dir / "memory-server.json");
        returnsPromptly([&] { EXPECT_FALSE(MemoryServerConfig::load(dir / "memory-server.json")); },
                        "memory-server.json on " + name);

        // Session records: none read, and the next save keeps what stood there aside.
        plant(what, dir / "agent-sessions.json");
        returnsPromptly([&] {
            AgentSessionStore store(dir / "agent-sessions.json");
            EXPECT_TRUE(store.load(Date{}).empty());
            AgentSessionRecord record;
            record.id = "p1";
            record.cwd = "/w";
            store.save({record});
            EXPECT_EQ(store.load(Date{}).size(), 1u);
        }, "agent sessions on " + name);
        auto keptSessions = movedAside(dir / "agent-sessions.json");
        ASSERT_TRUE(keptSessions);
        EXPECT_TRUE(stillThere(what, *keptSessions));

        fs::create_directories(dir / "runs");
        plant(what, dir / "runs" / "runs.json");
        returnsPromptly([&] {
            RunHistoryStore runs(dir / "runs");
            EXPECT_TRUE(runs.recent(10).empty());
            runs.record(RunRecord{.id = "r1", .name = "run"});
            EXPECT_EQ(runs.recent(10).size(), 1u);
        }, "run history on " + name);
        auto keptRuns = movedAside(dir / "runs" / "runs.json");
        ASSERT_TRUE(keptRuns);
        EXPECT_TRUE(stillThere(what, *keptRuns));

        // An agent's log is read in chunks, so only a long one is no fault.
        if (what != Planted::huge) {
            plant(what, dir / "agent.jsonl");
            returnsPromptly([&] {
                AppendedLines log;
                auto batch = log.readFrom(dir / "agent.jsonl");
                EXPECT_EQ(batch.outcome, AppendedLines::Outcome::unchanged);
                EXPECT_TRUE(batch.lines.empty());
            }, "an agent log on " + name);
        }
    }
}

}  // namespace
}  // namespace kestrune
