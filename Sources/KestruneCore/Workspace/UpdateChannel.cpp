/*
 * Maps the two update channels to and from their stored names and supplies each one's label and
 * feed address.
 */
#include "Workspace/UpdateChannel.h"

namespace kestrune {

// Built on the first call and kept for the program's life, so the returned reference stays valid.
const std::vector<UpdateChannel>& UpdateChannel::allCases() {
    static const std::vector<UpdateChannel> all{stable(), nightly()};
    return all;
}

UpdateChannel UpdateChannel::fromStored(const std::optional<std::string>& s) {
    return s && *s == "nightly" ? nightly() : stable();
}

// Unlike fromStored, this reports an unknown name instead of falling back to stable.
std::optional<UpdateChannel> UpdateChannel::fromRawValue(const std::string& raw) {
    if (raw == "stable") return stable();
    if (raw == "nightly") return nightly();
    return std::nullopt;
}

std::string UpdateChannel::stored() const { return value == Value::nightly ? "nightly" : "stable"; }
std::string UpdateChannel::title() const { return value == Value::nightly ? "Nightly" : "Stable"; }
std::string UpdateChannel::feedURL() const {
    return std::string(feedHost) + (value == Value::nightly ? "/appcast-nightly.xml" : "/appcast.xml");
}

}  // namespace kestrune
