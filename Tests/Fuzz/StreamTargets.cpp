/*
 * Hands the same input to each chat stream reader and drops what it returns. Nothing is compared,
 * so a failure shows only as a crash, an escaping exception or a sanitizer report.
 */
#include <nlohmann/json.hpp>  // before the records, whose headers declare the type only

#include "Chat/AssistantBrains.h"
#include "Chat/AssistantStream.h"
#include "Chat/ClaudeStreamAdapter.h"
#include "Chat/KimiStreamAdapter.h"
#include "Chat/RealtimeCodec.h"
#include "Chat/StreamJSON.h"
#include "FuzzTargets.h"

namespace kestrune::fuzz {

std::optional<std::string> streamAdapters(std::string_view input) {
    (void)ClaudeStreamAdapter::events(input, true);
    (void)ClaudeStreamAdapter::events(input, false);
    (void)KimiStreamAdapter::events(input);
    (void)AssistantStreamParser::parse(input);
    for (const auto& brain : AssistantBrains::all()) (void)brain->parse(input);
    (void)RealtimeCodec::decode(input);
    (void)RealtimeCodec::parseModelList(input);
    // The two formatters take a parsed object, so they run only when the line parses as one.
    if (auto line = streamjson::parseObjectLine(input)) {
        (void)streamjson::prettySorted(*line);
        (void)AssistantStreamParser::detailExcerpt(*line);
    }
    return std::nullopt;
}

}  // namespace kestrune::fuzz
