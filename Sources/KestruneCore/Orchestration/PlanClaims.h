#pragma once
// Which agent took which task of a plan, in memory only; keys are the plan file's path.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Support/Dates.h"

namespace kestrune {

class PlanClaims {
public:
    struct Claim {
        int64_t taskNumber = 0;
        std::string paneID;
        std::optional<std::string> paneName;
        std::optional<std::string> branch;
        Date startedAt{};
        bool operator==(const Claim&) const = default;
    };

    static PlanClaims& shared();

    // Replaces any earlier claim of the task.
    void claim(const std::string& plan, int64_t task, const std::string& paneID, std::optional<std::string> paneName,
               std::optional<std::string> branch, Date at);
    std::map<int64_t, Claim> claims(const std::string& plan);
    void release(const std::string& paneID);
    void removeAll();

private:
    std::mutex queue_;  // "kestrune.planclaims"
    std::map<std::string, std::map<int64_t, Claim>> byPlan_;
};

}  // namespace kestrune
