#pragma once
// --self-test-remotes: a real SSHTunnel over a private daemon process (connect, requests, a
// dropped process, the reconnect, an intentional disconnect), then the remote installer against
// fake command runners.
#include <cstdint>

namespace kestrune::SSHTunnelSelfTest {

int32_t run();

}  // namespace kestrune::SSHTunnelSelfTest
