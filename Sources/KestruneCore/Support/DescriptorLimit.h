#pragma once
// The limit on open descriptors. A program that holds a terminal, a process descriptor and a
// few pipes per pane runs out long before the hard limit at the usual soft limit, so each of
// ours raises its soft limit to the hard one at start. Programs it starts for the user get the
// soft limit the user's session had, not ours.
#include <cstddef>
#include <sys/resource.h>

namespace kestrune::descriptors {

// Raises the soft limit to the hard limit, once, and notes the limit found for children (an
// earlier program of ours noted it in the environment; a daemon started by the app keeps that).
void raiseSoftLimit();
// The soft limit a child started for the user gets: read it before fork, apply it in the child.
rlim_t childSoftLimit();
// Sets the soft limit in a child between fork and exec (async-signal-safe).
void applyChildLimit(rlim_t soft);

struct Usage {
    size_t open = 0;   // descriptors open now
    size_t limit = 0;  // the soft limit
    size_t free() const { return limit > open ? limit - open : 0; }
};
Usage usage();

}  // namespace kestrune::descriptors
