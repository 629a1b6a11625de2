#pragma once
// A TCP socket listening on 127.0.0.1 at a port the system picks, for self-tests that need a
// server to be there (or to be gone once it is closed).
#include <optional>

namespace kestrune::SelfTestSupport {

struct LoopbackListener {
    int fd = -1;  // the caller closes it
    int port = 0;
};

// None when no socket could be opened.
std::optional<LoopbackListener> openLoopbackListener();

}  // namespace kestrune::SelfTestSupport
