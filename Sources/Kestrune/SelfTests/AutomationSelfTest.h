#pragma once
// --self-test-automation: the automation socket end to end inside the application process, over
// a private socket: the method list, a listing from the bound state, the missing-pane error, and
// a held tool approval that leaves the socket free for other requests.
#include <string>

namespace kestrune::AutomationSelfTest {

int run();
// The same scenario against a socket path of the caller's choosing (tests use long paths).
int run(const std::string& socketPath);

}  // namespace kestrune::AutomationSelfTest
