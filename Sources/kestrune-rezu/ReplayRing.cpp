#include "ReplayRing.h"

namespace kestrune {

void ReplayRing::append(std::string_view bytes) {
    bytes_.append(bytes);
    if (bytes_.size() > capacity) bytes_.erase(0, bytes_.size() - keepAfterCut);
}

}  // namespace kestrune
