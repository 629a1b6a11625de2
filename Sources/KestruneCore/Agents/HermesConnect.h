#pragma once
// The ssh command lines that open Hermes on a remote host, directly or inside its "hermes"
// container, and the marker by which the provisioning script reports how Hermes starts there.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Workspace/RemoteHost.h"

namespace kestrune {

namespace HermesConnect {

// Opens Hermes's chat. Nothing when the destination is empty or begins with "-", or when the
// host's hermesExec holds characters outside HermesExec's allowed set.
std::optional<std::string> sshCommand(const RemoteHost& host);
// Runs Hermes's setup inside the container; nothing without a usable hermesExec.
std::optional<std::string> sshSetupCommand(const RemoteHost& host);

// Internal steps, exposed for tests.
std::optional<std::vector<std::string>> sshPrefix(const RemoteHost& host);
std::optional<std::string> dockerExecCommand(const RemoteHost& host, std::string_view exec, std::string_view subcommand);
std::string sshArg(std::string_view text);

}  // namespace HermesConnect

namespace HermesExec {

inline constexpr std::string_view marker = "HERMES_EXEC=";
// Only ASCII letters, digits and "/", ".", "_", "-".
bool isSafe(std::string_view value);
// The value of the last marker line on the screen, when it is made of allowed characters.
std::optional<std::string> parse(std::string_view screen);

}  // namespace HermesExec

struct AddHermesFlow {
    enum class Step { host = 0, provision = 1, keys = 2, connect = 3 };
    static const std::vector<Step>& allCases();
    static std::optional<Step> stepFromRawValue(int rawValue);

    Step step = Step::host;

    bool confirmHost(bool destinationNonEmpty);
    bool provisionFinished(bool execValid);
    bool finishKeys();
    void back();
    bool operator==(const AddHermesFlow&) const = default;
};

}  // namespace kestrune
