// Text the app submits into the real claude and codex (a review comment, a notice) goes as one
// bracketed paste, and its line breaks stay line breaks of one prompt: none of them submits early.
#include "RealAgentPaneTest.h"

namespace kestrune {
namespace {

template <class Program>
class RealAgentPasteTest : public Program {
protected:
    void twoLinesAreOnePrompt() {
        this->start();
        ASSERT_TRUE(this->waitForScreen(this->readyText));
        // The program has turned bracketed paste on by the time it shows its prompt.
        ASSERT_TRUE(testing::pumpUntil([&] { return this->host()->bracketedPaste(); }));
        auto prompts = [&] {
            std::vector<std::string> out;
            for (const auto& r : this->service.requests())
                if (r.turn == Program::Turn::quick && (out.empty() || out.back() != r.prompt)) out.push_back(r.prompt);
            return out;
        };
        // Plain text, and text that is one whole paste already, as a review comment is.
        this->host()->sendText("QUICK first line\nsecond line", true);
        ASSERT_TRUE(this->waitForTurn(Program::Turn::quick));
        ASSERT_TRUE(this->waitForStatus(Program::S::done));
        ASSERT_TRUE(this->waitForScreen(this->readyText));
        this->host()->sendText("\x1b[200~QUICK third line\nfourth line\x1b[201~", true);
        ASSERT_TRUE(testing::pumpUntil([&] { return prompts().size() >= 2; }, std::chrono::seconds(60))) << this->screen();
        ASSERT_TRUE(this->waitForStatus(Program::S::done));
        EXPECT_EQ(prompts(), (std::vector<std::string>{"QUICK first line\nsecond line", "QUICK third line\nfourth line"}));
    }
};

using RealClaudePasteTest = RealAgentPasteTest<testing::RealClaudePaneTest>;
using RealCodexPasteTest = RealAgentPasteTest<testing::RealCodexPaneTest>;

TEST_F(RealClaudePasteTest, TwoLinesOfSubmittedTextAreOnePrompt) { twoLinesAreOnePrompt(); }
TEST_F(RealCodexPasteTest, TwoLinesOfSubmittedTextAreOnePrompt) { twoLinesAreOnePrompt(); }

}  // namespace
}  // namespace kestrune
