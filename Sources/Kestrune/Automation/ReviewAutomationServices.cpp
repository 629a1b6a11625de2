/*
 * Connects the automation layer to the application's merge and forge services. install() fills the
 * slots of AutomationServices with two adapters: one forwards to PendingMergeCenter and MergeGate,
 * the other to the ForgeService made from the user's accounts. Forge errors are reduced to their
 * message text on the way out.
 */
#include "Automation/ReviewAutomationServices.h"

#include <qcoro/qcorotask.h>

#include "Automation/AutomationServices.h"
#include "Git/Forges.h"
#include "Review/ForgeService.h"
#include "Review/MergeGate.h"
#include "Review/PendingMergeCenter.h"

namespace kestrune::ReviewAutomationServices {

namespace {

class Merges : public MergeServiceAPI {
public:
    MergeConfirmations& confirmations() override { return PendingMergeCenter::shared().mutableConfirmations(); }
    void confirmationsChanged() override { PendingMergeCenter::shared().noteChanged(); }
    QCoro::Task<Result<void, MergeRefusal>> merge(MergeGate::Request request) override {
        return MergeGate::shared().merge(std::move(request));
    }
};

class Forges_ : public ForgeServiceAPI {
public:
    // The adapter borrows the service by reference, so the service must outlive it and the
    // registry slot that holds it.
    explicit Forges_(ForgeService& service) : service_(service) {}
    std::optional<ForgeRemote> remote(const std::string& repoPath) override {
        // The forge is found from the origin's address, so a repository without an origin has no
        // remote.
        auto url = ForgeService::originURL(repoPath);
        return url ? service_.remote(*url) : std::nullopt;
    }
    QCoro::Task<Result<std::shared_ptr<Forge>, std::string>> forge(std::string repoPath) override {
        QCoro::Task<Result<std::shared_ptr<const Forge>, ForgeServiceError>> making =
            service_.forgeForRepo(std::move(repoPath));
        auto client = co_await std::move(making);
        if (!client) co_return unexpected(client.error().message());
        // The clients keep no state that a caller could change; the interface only lacks const.
        co_return std::const_pointer_cast<Forge>(*client);
    }
    QCoro::Task<Result<void, std::string>> push(std::string branch, std::string cwd) override {
        QCoro::Task<Result<void, ForgeServiceError>> pushing = service_.push(std::move(branch), std::move(cwd));
        auto pushed = co_await std::move(pushing);
        if (!pushed) co_return unexpected(pushed.error().message());
        co_return Result<void, std::string>{};
    }

private:
    ForgeService& service_;
};

}  // namespace

void install(ForgeAccountStore& accounts) {
    auto& services = AutomationServices::shared();
    // A slot that is already filled is left alone, so a service registered earlier stays in use
    // and a second call does not replace the adapters.
    if (!services.merges) services.merges = std::make_shared<Merges>();
    ForgeService& forges = ForgeService::makeApplication(accounts);
    if (!services.forges) services.forges = std::make_shared<Forges_>(forges);
}

ForgeService* forgeService() { return ForgeService::application(); }

}  // namespace kestrune::ReviewAutomationServices
