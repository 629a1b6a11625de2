#pragma once
// --self-test-remote-workspace: the remote-workspace path on one machine, a second private
// daemon standing in for the remote host behind a real SSHTunnel.
#include <cstdint>

namespace kestrune::RemoteWorkspaceSelfTest {

int32_t run();

}  // namespace kestrune::RemoteWorkspaceSelfTest
