#pragma once
#include <functional>
#include <string>
#include <vector>

namespace kestrune {

namespace OnboardingSummary {
enum class RowState { done, skipped, pending };
RowState rowState(bool done, bool skipped);
}  // namespace OnboardingSummary

namespace AgentInstallCheck {
// The program names of the built-in agent profiles, each once, in order.
std::vector<std::string> agentExecutables();
// How many of them the test reports as present; the test is called once per name, in order.
int installedCount(const std::function<bool(const std::string&)>& resolve);
}  // namespace AgentInstallCheck

}  // namespace kestrune
