// The app's readers of what agents and other programs write (status words, transcripts, notes,
// context files): a FIFO, a device link, a huge file or a folder where a file should be gives a
// clear refusal at once, and the readable files beside it are still read.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MemoryGraph/NotesFolderReader.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/TranscriptTail.h"
#include "Support/AtomicFile.h"
#include "Support/UniqueFD.h"
#include "TestSupport.h"
#include "WorkflowEngine/WorkflowContextIndexer.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

enum class Planted { fifo, deviceLink, huge, folder };

void plant(Planted what, const fs::path& path) {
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

void returnsPromptly(const std::function<void()>& reader, const std::string& what) {
    auto done = std::async(std::launch::async, reader);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << what << " never returned";
        std::_Exit(1);  // a reader stuck on a FIFO would hold the test for ever
    }
    done.get();
}

TEST(OutsideFileReaders, RefuseWhatIsNoFileOfTheirKindAndReadTheRest) {
    const std::pair<Planted, const char*> planted[] = {
        {Planted::fifo, "a FIFO"}, {Planted::deviceLink, "a link to /dev/zero"},
        {Planted::huge, "a 1 GiB file"}, {Planted::folder, "a folder"}};
    for (const auto& [what, name] : planted) {
        SCOPED_TRACE(name);
        fs::path dir = testing::makeTempDir("outside");

        // Status words: the planted one is skipped (and left), the real one beside it arrives.
        fs::create_directories(dir / "status");
        plant(what, dir / "status" / "pane-a");
        ASSERT_TRUE(files::writeAtomically(dir / "status" / "pane-b", "blocked"));
        returnsPromptly([&] {
            auto reports = AgentStatusCenter::collectStatusFiles(dir / "status");
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].paneID, "pane-b");
            EXPECT_EQ(reports[0].status, AgentPane::Status::blocked);
        }, "status files beside " + std::string(name));

        // A transcript's tail: a huge one is a long transcript, and only its end is read.
        plant(what, dir / "transcript.jsonl");
        returnsPromptly([&] {
            auto tail = TranscriptTail::of(dir / "transcript.jsonl", TranscriptTail::callerBytes);
            if (what == Planted::huge) {
                ASSERT_TRUE(tail);
                EXPECT_EQ(tail->size(), TranscriptTail::callerBytes);
            } else {
                EXPECT_FALSE(tail);
            }
        }, "a transcript on " + std::string(name));

        // Notes: the planted note is left out, the one beside it read.
        fs::create_directories(dir / "notes");
        plant(what, dir / "notes" / "planted.md");
        ASSERT_TRUE(files::writeAtomically(dir / "notes" / "real.md", "# Real\nkept\n"));
        returnsPromptly([&] {
            MemoryGraph graph = NotesFolderReader::read((dir / "notes").string());
            ASSERT_EQ(graph.nodes.size(), 1u);
        }, "notes beside " + std::string(name));

        // A workflow's context file: refused with the file named, or its head when long.
        plant(what, dir / "context.md");
        returnsPromptly([&] {
            auto local = WorkflowContextIndexer::readLocal((dir / "context.md").string(), dir.string());
            auto brief = WorkflowRunner::readContextFile((dir / "context.md").string());
            if (what == Planted::huge) {
                ASSERT_TRUE(local);
                EXPECT_EQ(local->size(), WorkflowContextIndexer::sizeCap);
                EXPECT_TRUE(brief);
            } else {
                ASSERT_FALSE(local);
                EXPECT_NE(local.error().find((dir / "context.md").string()), std::string::npos) << local.error();
                EXPECT_FALSE(brief);
            }
        }, "a context file on " + std::string(name));
    }
}

}  // namespace
}  // namespace kestrune
