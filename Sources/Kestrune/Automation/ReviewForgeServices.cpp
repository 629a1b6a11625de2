/*
 * Answers forge lookups, client requests and pushes by passing them to a ForgeService held through
 * a QPointer. Once that service is destroyed the pointer reads null, and callers get no remote or
 * the text "no forge configured".
 */
#include "Automation/ReviewForgeServices.h"

namespace kestrune {

std::optional<ForgeRemote> ReviewForgeServices::remote(const std::string& repoPath) {
    auto url = ForgeService::originURL(repoPath);
    if (!service_ || !url) return std::nullopt;
    return service_->remote(*url);
}

Result<std::shared_ptr<const Forge>, std::string> ReviewForgeServices::forge(const std::string& repoPath) {
    if (!service_) return unexpected(std::string("no forge configured"));
    auto client = service_->forge(ForgeService::originURL(repoPath));
    if (!client) return unexpected(client.error().message());
    return *client;
}

QCoro::Task<Result<void, std::string>> ReviewForgeServices::push(std::string branch, std::string cwd) {
    QPointer<ForgeService> service = service_;
    if (!service) co_return unexpected(std::string("no forge configured"));
    auto pushed = co_await service->push(std::move(branch), std::move(cwd));
    // Callers get the message text alone; the typed error ends here.
    if (!pushed) co_return unexpected(pushed.error().message());
    co_return Result<void, std::string>{};
}

}  // namespace kestrune
