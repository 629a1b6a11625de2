#pragma once
// The action layer in process: tabs, panes, workspaces, waits, refusals, launches, merges and
// browser panes against a small state of its own, with no window, host or agent.
namespace kestrune::AppActionsSelfTest {

// 0 when every check passes; 1 after printing the first failure.
int run();

}  // namespace kestrune::AppActionsSelfTest
