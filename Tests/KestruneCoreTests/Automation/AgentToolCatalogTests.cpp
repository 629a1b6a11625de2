/*
 * Checks the catalog of agent tools in the two shapes it is published in, MCP definitions and
 * realtime functions, and its mapping to automation methods. The lists are compared index by index
 * with AgentToolCatalog::all(), so order is part of the contract. Each schema passes through
 * expectValidSchema, and later tests pin the parameters of single tools. The counts and name sets
 * are exact, so adding a tool, an enum or a list parameter means updating them here.
 */
#include "Automation/AgentToolCatalog.h"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Automation/AutomationWire.h"

namespace kestrune {
namespace {

// Checks one object-typed JSON Schema of the draft subset the catalog uses, after a round trip
// through text so what is checked is what a peer would parse.
void expectValidSchema(const Json& original, const std::string& tool) {
    auto parsed = parseJSON(encodeJSON(original));
    // A failed ASSERT leaves just this helper, so the caller's loop still goes on to the next
    // tool.
    ASSERT_TRUE(parsed) << tool;
    const Json& s = *parsed;
    ASSERT_TRUE(s.is_object()) << tool;
    // Exactly three keys, and at() throws on a missing one, so "type", "properties" and "required"
    // must be all there is.
    EXPECT_EQ(s.size(), 3u) << tool;
    EXPECT_EQ(s.at("type"), "object") << tool;
    ASSERT_TRUE(s.at("properties").is_object()) << tool;
    ASSERT_TRUE(s.at("required").is_array()) << tool;
    // "object" is absent on purpose of the check: a nested object as a parameter fails here.
    static const std::set<std::string> types = {"string", "boolean", "integer", "number", "array"};
    for (auto it = s.at("properties").begin(); it != s.at("properties").end(); ++it) {
        const Json& prop = it.value();
        ASSERT_TRUE(prop.is_object()) << tool << "." << it.key();
        ASSERT_TRUE(prop.at("type").is_string());
        EXPECT_TRUE(types.count(prop.at("type").get<std::string>())) << tool << "." << it.key();
        for (auto k = prop.begin(); k != prop.end(); ++k)
            EXPECT_TRUE(std::set<std::string>({"type", "description", "enum", "items"}).count(k.key()));
        if (prop.contains("description")) {
            ASSERT_TRUE(prop.at("description").is_string());
            EXPECT_FALSE(prop.at("description").get<std::string>().empty());
        }
        if (prop.contains("enum")) {
            ASSERT_TRUE(prop.at("enum").is_array());
            EXPECT_FALSE(prop.at("enum").empty());
            for (const auto& v : prop.at("enum")) EXPECT_TRUE(v.is_string());
        }
        if (prop.contains("items")) {
            EXPECT_EQ(prop.at("type"), Json("array"));
            EXPECT_TRUE(types.count(prop.at("items").at("type").get<std::string>()));
        }
        // Together with the block above this binds both ways: items appear just on arrays, and an
        // array must say what it holds.
        if (prop.at("type") == "array") {
            EXPECT_TRUE(prop.contains("items")) << tool << "." << it.key();
        }
    }
    std::set<std::string> seen;
    // A required name must be a declared property and may appear once; insert() reports a repeat
    // through a false second.
    for (const auto& r : s.at("required")) {
        ASSERT_TRUE(r.is_string());
        EXPECT_TRUE(s.at("properties").contains(r.get<std::string>())) << tool;
        EXPECT_TRUE(seen.insert(r.get<std::string>()).second) << tool;
    }
}

TEST(AgentToolCatalog, BothShapesListEveryToolInOrderWithValidSchemas) {
    const auto& tools = AgentToolCatalog::all();
    auto mcp = AgentToolCatalog::mcpDefinitions();
    auto realtime = AgentToolCatalog::realtimeTools();
    // The sizes are asserted first because front(), back() and the loop below index all three
    // lists without further checks.
    ASSERT_EQ(tools.size(), 35u);
    ASSERT_EQ(mcp.size(), 35u);
    ASSERT_EQ(realtime.size(), 35u);
    EXPECT_EQ(mcp.front()["name"], "kestrune_launch");
    EXPECT_EQ(mcp.back()["name"], "kestrune_workflow_status");
    std::set<std::string> names;
    for (size_t i = 0; i < tools.size(); ++i) {
        EXPECT_TRUE(names.insert(tools[i].name).second) << tools[i].name;
        // Searching backwards from position 0 can match just at the start, which makes this a
        // prefix test.
        EXPECT_EQ(tools[i].name.rfind("kestrune_", 0), 0u);
        EXPECT_TRUE(automationMethod(tools[i].method)) << tools[i].method;
        EXPECT_EQ(mcp[i].size(), 3u);
        EXPECT_EQ(mcp[i]["name"], tools[i].name);
        EXPECT_EQ(mcp[i]["description"], tools[i].description);
        EXPECT_EQ(realtime[i].size(), 4u);
        EXPECT_EQ(realtime[i]["type"], "function");
        EXPECT_EQ(realtime[i]["name"], tools[i].name);
        EXPECT_EQ(realtime[i]["description"], tools[i].description);
        // Both shapes carry the same schema under different keys, so validating one of them covers
        // both.
        EXPECT_EQ(realtime[i]["parameters"], mcp[i]["inputSchema"]);
        expectValidSchema(mcp[i]["inputSchema"], tools[i].name);
    }
}

// The result refers into defs, so the caller must keep the vector alive while using it; passing a
// temporary would leave it dangling. The fallback is static for the same reason.
const Json& schemaOf(const std::vector<Json>& defs, const std::string& name) {
    for (const auto& d : defs)
        if (d["name"] == name) return d["inputSchema"];
    static const Json none;
    // ASSERT macros can't be used in a function that returns a value, so an unknown name is
    // recorded as a failure and the function goes on to return.
    ADD_FAILURE() << "no tool " << name;
    return none;
}

TEST(AgentToolCatalog, SchemaDetails) {
    auto defs = AgentToolCatalog::mcpDefinitions();
    // Compared as text, so key order counts, and a tool without parameters still writes out its
    // empty object and empty list.
    EXPECT_EQ(encodeJSON(schemaOf(defs, "kestrune_list")), R"({"type":"object","properties":{},"required":[]})");
    for (const char* allOptional :
         {"kestrune_create_tab", "kestrune_split", "kestrune_wait_idle", "kestrune_select_workspace",
          "kestrune_create_browser_pane", "kestrune_workflow_list", "kestrune_workflow_run", "kestrune_workflow_status"})
        EXPECT_EQ(schemaOf(defs, allOptional)["required"], Json::array()) << allOptional;

    const Json& send = schemaOf(defs, "kestrune_send");
    EXPECT_EQ(send["required"], Json::array({"paneID", "text"}));
    EXPECT_EQ(send["properties"]["paneID"], Json({{"type", "string"}}));

    // Gathered over the whole catalog and compared as sets, so an enum or list that turns up on
    // another tool fails as surely as one that goes missing.
    std::set<std::string> withEnum, withItems;
    for (const auto& d : defs)
        for (auto it = d["inputSchema"]["properties"].begin(); it != d["inputSchema"]["properties"].end(); ++it) {
            if (it.value().contains("enum")) withEnum.insert(d["name"].get<std::string>() + "." + it.key());
            if (it.value().contains("items")) {
                withItems.insert(d["name"].get<std::string>() + "." + it.key());
                EXPECT_EQ(it.value()["items"], Json({{"type", "string"}}));
            }
        }
    EXPECT_EQ(withEnum, (std::set<std::string>{"kestrune_split.layout", "kestrune_select_workspace.direction",
                                                "kestrune_info.topic"}));
    EXPECT_EQ(withItems, (std::set<std::string>{"kestrune_compare.profiles", "kestrune_wait_idle.paneIDs"}));
    EXPECT_EQ(schemaOf(defs, "kestrune_info")["properties"]["topic"]["enum"],
              Json::array({"usage", "diff", "digest", "attention", "sessions"}));

    // The same parameter name has a different type per tool: a number when claiming a plan task, a
    // string when launching or comparing.
    EXPECT_EQ(schemaOf(defs, "kestrune_plan_claim")["properties"]["task"]["type"], "number");
    EXPECT_EQ(schemaOf(defs, "kestrune_launch")["properties"]["task"]["type"], "string");
    EXPECT_EQ(schemaOf(defs, "kestrune_compare")["properties"]["task"]["type"], "string");
    EXPECT_EQ(schemaOf(defs, "kestrune_launch")["properties"]["profile"]["description"], "claude|codex|opencode|terminal|…");
}

TEST(AgentToolCatalog, MethodMapCoversAllButThreeMethods) {
    auto map = AgentToolCatalog::methodMap();
    // The size comes before the lookups, since operator[] on a map would insert an entry for a
    // missing name.
    EXPECT_EQ(map.size(), 35u);
    EXPECT_EQ(map["kestrune_send"], "sendText");
    EXPECT_EQ(map["kestrune_status"], "paneStatus");
    std::set<std::string> methods;
    for (const auto& [tool, method] : map) methods.insert(method);
    // As many distinct methods as tools means no two tools share a method.
    EXPECT_EQ(methods.size(), 35u);
    // Now from the other side: each wire method needs a tool, except the three named here, which
    // must have none. A new method fails until it gets a tool or joins the exceptions.
    for (const auto& name : AutomationWire::methodNames()) {
        bool untooled = name == "capabilities" || name == "workflowCancel" || name == "agentApproval";
        EXPECT_EQ(methods.count(name), untooled ? 0u : 1u) << name;
    }
}

}  // namespace
}  // namespace kestrune
