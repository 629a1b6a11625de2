/*
 * Holds the house rules as one fixed text.
 */
#include "Agents/HouseRules.h"

namespace kestrune::HouseRules {

// Adjacent literals join with nothing between them: every line break is a written \n, and a
// wrapped sentence needs its space before the closing quote. The header's extern declaration gives
// this constant external linkage.
const std::string text =
    "Kestrune house rules, for every agent in this environment:\n"
    "\n"
    "LAND YOUR WORK. A task is not done when the code is written \u2014 it is done when it landed. Before "
    "finishing: verify, then kestrune_merge or kestrune_create_pr, then confirm with kestrune_branch_status that it "
    "actually landed. If you cannot land it, say so plainly and name the branch in your final message.\n"
    "\n"
    "LOOK BEFORE YOU CLAIM. Changed something visual? Capture it (kestrune_screenshot_pane, or your project's own "
    "fixture) and describe what you see. Never report a visual result you did not look at.\n"
    "\n"
    "EVIDENCE BEFORE ASSERTIONS. No \"tests pass\", \"fixed\", or \"working\" without the command you ran and its "
    "exit code.";

}  // namespace kestrune::HouseRules
