#include "SelfTests/ReceivedStatuses.h"

#include "Panes/AgentStatusCenter.h"

namespace kestrune::SelfTestSupport {

void recordStatuses(AgentStatusCenter& center, ReceivedStatuses& into) {
    center.onStatus = [&into](const std::string& paneID, AgentPane::Status status) { into.emplace_back(paneID, status); };
}

std::string describe(const ReceivedStatuses& received) {
    std::string out = "[";
    for (size_t i = 0; i < received.size(); ++i) {
        if (i) out += ", ";
        out += received[i].first + ":" + std::string(wireName(received[i].second));
    }
    return out + "]";
}

}  // namespace kestrune::SelfTestSupport
