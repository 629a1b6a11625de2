#pragma once
// Pull requests on GitHub and GitHub Enterprise through the REST API version 2022-11-28.
#include <string>

#include "Git/Forge.h"

namespace kestrune {

class GitHubForge final : public Forge {
public:
    GitHubForge(ForgeRemote remote, std::string token, HTTPFunction http)
        : remote_(std::move(remote)), token_(std::move(token)), http_(std::move(http)) {}

    const ForgeRemote& remote() const override { return remote_; }
    Result<PullRequest, ForgeError> createPullRequest(const PullRequestDraft& draft) const override;
    Result<std::optional<PRStatus>, ForgeError> pullRequestStatus(const std::string& branch) const override;
    Result<std::vector<ReviewThread>, ForgeError> reviewComments(int64_t prNumber) const override;

private:
    ForgeRemote remote_;
    std::string token_;
    HTTPFunction http_;
};

}  // namespace kestrune
