#pragma once
// One result of an orchestrated run, with the time it happened.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Support/Dates.h"
#include "Support/JSON.h"
#include "Workspace/Cost.h"

namespace kestrune {

// How the document that holds a record writes its dates.
enum class DateForm { referenceSeconds, iso8601 };

Json toJSON(Date date, DateForm form);
bool fromJSON(const Json& j, Date& out, DateForm form, const JsonPath& path);

struct RunOutcome {
    struct Merged {
        std::string branch;
        std::string target;
        Date at;
        bool operator==(const Merged&) const = default;
    };
    struct PROpened {
        int64_t number = 0;
        std::string url;
        Date at;
        bool operator==(const PROpened&) const = default;
    };
    struct MergeDeclined {
        std::string branch;
        Date at;
        bool operator==(const MergeDeclined&) const = default;
    };
    struct WorkerClosed {
        std::string name;
        Cost cost;
        Date at;
        bool operator==(const WorkerClosed&) const = default;
    };

    std::variant<Merged, PROpened, MergeDeclined, WorkerClosed> value;
    bool operator==(const RunOutcome&) const = default;

    Date at() const;
    std::string_view kindName() const;
};

Json toJSON(const RunOutcome& outcome, DateForm form = DateForm::referenceSeconds);
// Fails on a missing key and on a kind that is none of the four ("unknown kind").
bool fromJSON(const Json& j, RunOutcome& outcome, DateForm form, const JsonPath& path);
inline bool fromJSON(const Json& j, RunOutcome& outcome, const JsonPath& path) {
    return fromJSON(j, outcome, DateForm::referenceSeconds, path);
}

// A list of outcomes read element by element: undecodable elements are skipped; a value that is
// not an array gives none. Never fails.
std::optional<std::vector<RunOutcome>> decodeLenientOutcomes(const Json* value, DateForm form);

}  // namespace kestrune
