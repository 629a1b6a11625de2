/*
 * Declares the table entries for installable agents and a small state machine for their cards. A
 * card's status is a plain value: an event goes into reduced(), which returns the next status and
 * leaves the old one unchanged, so the caller must store the result. Both events and statuses pair
 * a case with data that has meaning for some cases only, and the static factory functions fill in
 * neutral values for the rest.
 */
#pragma once
// The agent programs the system helps install and sign in to, and the state of an agent's card
// on the onboarding page.
#include <optional>
#include <string>
#include <vector>

#include "Workspace/AgentPane.h"

namespace kestrune {

struct AgentInstallEntry {
    AgentPane::Kind kind = AgentPane::Kind::claude;
    std::string executable;  // looked up on the user's PATH
    std::string displayName;
    std::string installCommand;
    // Optional, so code that offers a sign-in has to handle an entry without a command.
    std::optional<std::string> authCommand;
    bool operator==(const AgentInstallEntry&) const = default;
};

namespace AgentInstallCatalog {
const std::vector<AgentInstallEntry>& entries();
std::optional<AgentInstallEntry> entry(AgentPane::Kind kind);
}  // namespace AgentInstallCatalog

// The factories initialise by position, so the order of the fields matters.
struct AgentCardEvent {
    enum class Case { probed, installRequested, authRequested };
    Case kind = Case::probed;
    bool installed = false;              // probed
    std::optional<std::string> version;  // probed

    static AgentCardEvent probed(bool installed, std::optional<std::string> version = std::nullopt) {
        return {Case::probed, installed, std::move(version)};
    }
    // The false here is a filler: reduced() returns on a request before it looks at installed.
    static AgentCardEvent installRequested() { return {Case::installRequested, false, std::nullopt}; }
    static AgentCardEvent authRequested() { return {Case::authRequested, false, std::nullopt}; }
    bool operator==(const AgentCardEvent&) const = default;
};

struct AgentCardStatus {
    enum class Case { ready, failed, notInstalled, installing, needsAuth, authenticating };
    Case kind = Case::notInstalled;
    std::string payload;  // ready: the version (possibly empty); failed: the message

    static AgentCardStatus ready(std::string version) { return {Case::ready, std::move(version)}; }
    static AgentCardStatus failed(std::string message) { return {Case::failed, std::move(message)}; }
    static AgentCardStatus notInstalled() { return {Case::notInstalled, {}}; }
    static AgentCardStatus installing() { return {Case::installing, {}}; }
    static AgentCardStatus needsAuth() { return {Case::needsAuth, {}}; }
    static AgentCardStatus authenticating() { return {Case::authenticating, {}}; }

    bool isReady() const { return kind == Case::ready; }
    // Covers the two states entered by a request and left by a probe.
    bool isBusy() const { return kind == Case::installing || kind == Case::authenticating; }
    AgentCardStatus reduced(const AgentCardEvent& event) const;
    bool operator==(const AgentCardStatus&) const = default;
};

}  // namespace kestrune
