#pragma once
// Makes the forge client for a remote, and the production HTTP function on libcurl.
#include <memory>
#include <string>

#include "Git/Forge.h"

namespace kestrune::Forges {

// The client for `remote.kind`; nothing when the remote has no kind. Makes no request.
std::shared_ptr<const Forge> make(const ForgeRemote& remote, const std::string& token, HTTPFunction http);

// An HTTP function that keeps nothing on disk (no cache, cookies or credentials). Each
// request's own time-out applies; `timeout` (seconds) stands in when a request has none.
// Redirects are followed only within the same scheme, host and port, so tokens never travel
// to another host.
HTTPFunction urlSessionHTTP(double timeout);

}  // namespace kestrune::Forges
