#include "Workspace/WorkflowStoreSlug.h"

#include <cstdio>

namespace kestrune {

uint64_t fnv1a64(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string workflowStoreSlug(std::string_view projectPath) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a64(projectPath)));
    return buf;
}

}  // namespace kestrune
