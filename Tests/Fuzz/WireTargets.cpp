/*
 * Decodes arbitrary JSON as the messages of two wire protocols. The daemon target puts one value
 * through a round trip for each record type and returns the first failure. The automation target
 * decodes the document against the records of each method in a compile-time range and discards the
 * results. In both, input that is not JSON ends the run without a failure.
 */
#include <utility>

#include <nlohmann/json.hpp>  // before the records, whose headers declare the type only

#include "Automation/AutomationMethodRecords.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "FuzzHelpers.h"
#include "FuzzTargets.h"

namespace kestrune::fuzz {

std::optional<std::string> daemonWire(std::string_view input) {
    auto parsed = parseJSON(input);
    if (!parsed) return std::nullopt;
    const Json& j = *parsed;
    decodeOnly<RPCHeader>(j);
    if (auto header = decodeJSON<RPCHeader>(j)) (void)ptyDaemonMethod(header->method);
    // Without "params" the whole document stands in for them, so a bare record reaches the round
    // trips too. The contains test must come first, as indexing a const object by a missing key is
    // undefined.
    const Json& params = j.is_object() && j.contains("params") ? j["params"] : j;
    // The round trips are arguments, so they have all run before firstFailure picks a result.
    return firstFailure(roundTrip<PTYPaneInfo>(params, "PTYPaneInfo"), roundTrip<PTYHelloResult>(params, "PTYHelloResult"),
                        roundTrip<PTYSpawnParams>(params, "PTYSpawnParams"), roundTrip<PTYSpawnResult>(params, "PTYSpawnResult"),
                        roundTrip<PTYWriteParams>(params, "PTYWriteParams"), roundTrip<PTYResizeParams>(params, "PTYResizeParams"),
                        roundTrip<PTYKillParams>(params, "PTYKillParams"), roundTrip<PTYCloseParams>(params, "PTYCloseParams"),
                        roundTrip<PTYAttachParams>(params, "PTYAttachParams"),
                        roundTrip<PTYAttachResult>(params, "PTYAttachResult"),
                        roundTrip<PTYSubscribeStatusParams>(params, "PTYSubscribeStatusParams"),
                        roundTrip<PTYSubscribeStatusResult>(params, "PTYSubscribeStatusResult"),
                        roundTrip<PTYStatusLine>(params, "PTYStatusLine"),
                        roundTrip<PTYProvisionParams>(params, "PTYProvisionParams"),
                        roundTrip<PTYProvisionResult>(params, "PTYProvisionResult"));
}

namespace {

// The comma fold runs the lambda once per index, in ascending order; each call has its own Records
// alias, so index 0 uses the records of the method whose value is 0.
template <int... I>
void decodeEveryMethod(const Json& request, std::integer_sequence<int, I...>) {
    (([&] {
         using Records = MethodRecords<static_cast<AutomationMethod>(I)>;
         [[maybe_unused]] auto params = AutomationWire::decodeParams<typename Records::Params>(request);
         decodeOnly<RPCResponse<typename Records::Result>>(request);
         // The result is also decoded by itself, outside its response envelope.
         if (request.is_object() && request.contains("result"))
             decodeOnly<typename Records::Result>(request["result"]);
     }()),
     ...);
}

}  // namespace

std::optional<std::string> automationWire(std::string_view input) {
    auto parsed = parseJSON(input);
    if (!parsed) return std::nullopt;
    decodeOnly<RPCHeader>(*parsed);
    decodeOnly<RPCResponse<Json>>(*parsed);
    decodeOnly<RPCError>(*parsed);
    if (auto header = decodeJSON<RPCHeader>(*parsed)) (void)automationMethod(header->method);
    // Covers values 0 through agentApproval, so a method placed after it in the enum is not
    // decoded here until this bound moves.
    constexpr int count = static_cast<int>(AutomationMethod::agentApproval) + 1;
    decodeEveryMethod(*parsed, std::make_integer_sequence<int, count>{});
    return std::nullopt;
}

}  // namespace kestrune::fuzz
