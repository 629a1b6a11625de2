// The real claude and codex programs in a pane: a quick turn reads done, a slow one reads running
// while the model service still streams it, then done.
#include "RealAgentPaneTest.h"

namespace kestrune {
namespace {

template <class Program>
class RealAgentSmokeTest : public Program {
protected:
    void quickThenSlow() {
        this->start();
        ASSERT_TRUE(this->waitForScreen(this->readyText));
        this->submit("QUICK hello");
        this->lookAway();
        ASSERT_TRUE(this->waitForTurn(Program::Turn::quick));
        ASSERT_TRUE(this->waitForStatus(Program::S::done));
        this->expectShown(Program::S::done, true);

        this->applied.clear();
        this->service.setSlowAnswer(std::chrono::seconds(8));
        this->submit("a SLOW answer");
        this->lookAway();
        ASSERT_TRUE(this->waitForTurn(Program::Turn::slow));
        // The answer is still streaming: the program works.
        ASSERT_TRUE(this->waitForStatus(Program::S::running));
        ASSERT_TRUE(this->waitForStatus(Program::S::done));
        EXPECT_EQ(this->applied, (std::vector<std::string>{"running", "done"}));
    }
};

using RealClaudeSmokeTest = RealAgentSmokeTest<testing::RealClaudePaneTest>;
using RealCodexSmokeTest = RealAgentSmokeTest<testing::RealCodexPaneTest>;

TEST_F(RealClaudeSmokeTest, QuickTurnReadsDoneSlowTurnRunsThenDone) { quickThenSlow(); }
TEST_F(RealCodexSmokeTest, QuickTurnReadsDoneSlowTurnRunsThenDone) { quickThenSlow(); }

}  // namespace
}  // namespace kestrune
