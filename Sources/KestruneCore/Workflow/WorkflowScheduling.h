#pragma once
// Which daily cron nodes are due, and how fetched text is cut for the context indexer.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Support/Dates.h"
#include "Workflow/WorkflowBoard.h"

namespace kestrune::WorkflowScheduling {

inline constexpr std::chrono::seconds defaultCooldown{600};
inline constexpr size_t defaultChunkSize = 2000;
inline constexpr size_t defaultMaxChunks = 20;

// Hour (0-23) and minute (0-59) of a moment on the user's calendar.
using Calendar = std::function<std::pair<int, int>(Date)>;
Calendar localCalendar();

std::vector<std::string> dueCronNodeIDs(const WorkflowBoard& board, Date now, const std::map<std::string, Date>& lastFired,
                                        std::chrono::seconds cooldown = defaultCooldown,
                                        const Calendar& calendar = localCalendar());
// Consecutive pieces of `size` user-perceived characters, at most `maxChunks` of them.
std::vector<std::string> chunk(std::string_view text, int64_t size = defaultChunkSize,
                               int64_t maxChunks = defaultMaxChunks);

}  // namespace kestrune::WorkflowScheduling
