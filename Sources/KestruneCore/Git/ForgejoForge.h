#pragma once
// Pull requests on Forgejo through the REST API version 1.
#include <string>

#include "Git/Forge.h"

namespace kestrune {

class ForgejoForge final : public RESTForge {
public:
    using RESTForge::RESTForge;

    Result<PullRequest, ForgeError> createPullRequest(const PullRequestDraft& draft) const override;
    Result<std::optional<PRStatus>, ForgeError> pullRequestStatus(const std::string& branch) const override;
    Result<std::vector<ReviewThread>, ForgeError> reviewComments(int64_t prNumber) const override;
};

}  // namespace kestrune
