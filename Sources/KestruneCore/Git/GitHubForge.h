#pragma once
// Pull requests on GitHub and GitHub Enterprise through the REST API version 2022-11-28.
#include <string>

#include "Git/Forge.h"

namespace kestrune {

class GitHubForge final : public RESTForge {
public:
    using RESTForge::RESTForge;

    Result<PullRequest, ForgeError> createPullRequest(const PullRequestDraft& draft) const override;
    Result<std::optional<PRStatus>, ForgeError> pullRequestStatus(const std::string& branch) const override;
    Result<std::vector<ReviewThread>, ForgeError> reviewComments(int64_t prNumber) const override;
};

}  // namespace kestrune
