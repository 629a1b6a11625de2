#pragma once
// Merge requests on GitLab through the REST API version 4.
#include <string>

#include "Git/Forge.h"

namespace kestrune {

class GitLabForge final : public RESTForge {
public:
    using RESTForge::RESTForge;

    Result<PullRequest, ForgeError> createPullRequest(const PullRequestDraft& draft) const override;
    Result<std::optional<PRStatus>, ForgeError> pullRequestStatus(const std::string& branch) const override;
    Result<std::vector<ReviewThread>, ForgeError> reviewComments(int64_t prNumber) const override;
};

}  // namespace kestrune
