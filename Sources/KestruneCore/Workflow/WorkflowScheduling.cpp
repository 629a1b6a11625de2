/*
 * Picks the cron nodes to fire at a given moment and splits long text into pieces. Nothing here
 * records that a node fired, so the caller must keep lastFired current for the cooldown to work.
 */
#include "Workflow/WorkflowScheduling.h"

#include <ctime>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace kestrune::WorkflowScheduling {

Calendar localCalendar() {
    return [](Date date) {
        std::time_t t = std::chrono::system_clock::to_time_t(date);
        std::tm tm{};
        localtime_r(&t, &tm);
        return std::pair<int, int>{tm.tm_hour, tm.tm_min};
    };
}

std::vector<std::string> dueCronNodeIDs(const WorkflowBoard& board, Date now, const std::map<std::string, Date>& lastFired,
                                        std::chrono::seconds cooldown, const Calendar& calendar) {
    auto [hour, minute] = calendar(now);
    std::vector<std::string> due;
    for (const auto& node : board.nodes) {
        if (node.kind != WorkflowNodeKind::cron || !node.cron || !node.cron->enabled) continue;
        if (node.cron->hour != hour || node.cron->minute != minute) continue;
        auto fired = lastFired.find(node.id);
        // The hour and minute match for a whole minute, so repeated checks would fire a node
        // again. Fired at 09:30:05 and checked at 09:30:35, it is 30 seconds on, under the default
        // 600, and is skipped.
        if (fired != lastFired.end() && now - fired->second < cooldown) continue;
        due.push_back(node.id);
    }
    return due;
}

std::vector<std::string> chunk(std::string_view text, int64_t size, int64_t maxChunks) {
    std::vector<std::string> pieces;
    if (size <= 0 || maxChunks <= 0 || text.empty()) return pieces;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return pieces;
    it->setText(u);
    int32_t start = it->first();
    // Five characters with size 2 give pieces of 2, 2 and 1; a maxChunks of 2 drops the last one.
    while (static_cast<int64_t>(pieces.size()) < maxChunks) {
        int32_t end = start;
        int64_t taken = 0;
        while (taken < size) {
            int32_t next = it->next();
            if (next == icu::BreakIterator::DONE) break;
            end = next;
            ++taken;
        }
        // No boundary was left to take, so the text is used up and no empty piece is added.
        if (end == start) break;
        std::string piece;
        u.tempSubStringBetween(start, end).toUTF8String(piece);
        pieces.push_back(std::move(piece));
        start = end;
    }
    return pieces;
}

}  // namespace kestrune::WorkflowScheduling
