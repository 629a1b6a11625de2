#pragma once
// The tools through which language models drive the automation methods: served as MCP tools and
// offered to realtime voice sessions as function tools. A tool call's arguments go to its method
// as the params object, unchanged.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Automation/AutomationWire.h"
#include "Support/JSON.h"

namespace kestrune {

struct AgentToolParam {
    std::string name;
    std::string type;         // JSON Schema type word
    std::string description;  // empty: none
    std::optional<std::vector<std::string>> enumValues;
    std::optional<std::string> itemsType;  // only for "array"
    bool required = false;

    AgentToolParam(std::string name, std::string type, std::string description,
                   std::optional<std::vector<std::string>> enumValues, std::optional<std::string> itemsType,
                   bool required)
        : name(std::move(name)),
          type(std::move(type)),
          description(std::move(description)),
          enumValues(std::move(enumValues)),
          itemsType(std::move(itemsType)),
          required(required) {}
    bool operator==(const AgentToolParam&) const = default;
};

struct AgentToolDef {
    std::string name;
    std::string method;  // automation method wire name, from the method table
    std::string description;
    std::vector<AgentToolParam> params;

    AgentToolDef(std::string name, AutomationMethod method, std::string description, std::vector<AgentToolParam> params)
        : name(std::move(name)),
          method(wireName(method)),
          description(std::move(description)),
          params(std::move(params)) {}
    bool operator==(const AgentToolDef&) const = default;
};

namespace AgentToolCatalog {

const std::vector<AgentToolDef>& all();
// Tool name to method wire name.
std::map<std::string, std::string> methodMap();
// {"name","description","inputSchema":{"type":"object","properties","required"}} per tool.
std::vector<Json> mcpDefinitions();
// {"type":"function","name","description","parameters":{...}} per tool.
std::vector<Json> realtimeTools();

}  // namespace AgentToolCatalog

}  // namespace kestrune
