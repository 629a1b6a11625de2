#pragma once
// The review side's forge service as the automation methods reach it: the origin's forge, its
// client with the stored account and the push.
#include <QPointer>

#include "Automation/AutomationServices.h"
#include "Review/ForgeService.h"

namespace kestrune {

class ReviewForgeServices : public ForgeServiceAPI {
public:
    explicit ReviewForgeServices(ForgeService* service) : service_(service) {}
    std::optional<ForgeRemote> remote(const std::string& repoPath) override;
    Result<std::shared_ptr<const Forge>, std::string> forge(const std::string& repoPath) override;
    QCoro::Task<Result<void, std::string>> push(std::string branch, std::string cwd) override;

private:
    QPointer<ForgeService> service_;
};

}  // namespace kestrune
