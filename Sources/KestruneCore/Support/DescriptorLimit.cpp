/*
 * Raises this process's soft descriptor limit while remembering the one to give children.
 * raiseSoftLimit must run first, since childSoftLimit returns infinity until then and
 * applyChildLimit takes that as "change nothing". usage compares the descriptors open now with the
 * current soft limit.
 */
#include "Support/DescriptorLimit.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrune::descriptors {

namespace {

constexpr const char* inheritedVariable = "KESTRUNE_INHERITED_NOFILE";
rlim_t forChildren = RLIM_INFINITY;  // unset until raiseSoftLimit

}  // namespace

void raiseSoftLimit() {
    static bool done = false;
    if (done) return;
    done = true;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    forChildren = limit.rlim_cur;
    if (const char* inherited = std::getenv(inheritedVariable); inherited && *inherited) {
        char* end = nullptr;
        unsigned long long value = std::strtoull(inherited, &end, 10);
        // Text with trailing characters, or zero, is ignored, and the limit just read stays in
        // force for children.
        if (end && *end == '\0' && value > 0) forChildren = rlim_t(value);
    } else {
        ::setenv(inheritedVariable, std::to_string(limit.rlim_cur).c_str(), 1);
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

rlim_t childSoftLimit() { return forChildren; }

void applyChildLimit(rlim_t soft) {
    if (soft == RLIM_INFINITY) return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // setrlimit refuses a soft limit above the hard one, so 4096 under a hard limit of 1024
    // becomes 1024.
    limit.rlim_cur = soft < limit.rlim_max ? soft : limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

Usage usage() {
    Usage u;
    std::error_code ec;
    // An unreadable directory ends the loop through ec, leaving the count at 0.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++u.open;
    if (u.open > 0) --u.open;  // the iterator's own
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) u.limit = limit.rlim_cur == RLIM_INFINITY ? size_t(-1) : size_t(limit.rlim_cur);
    return u;
}

}  // namespace kestrune::descriptors
