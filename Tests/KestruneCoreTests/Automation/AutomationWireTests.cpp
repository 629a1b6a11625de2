/*
 * Pins the JSON-RPC wire format of the automation channel: the ordered method name list, the exact
 * text of encoded requests and responses, and the inputs the decoders accept or refuse. Encoding
 * tests compare whole strings, so member order and left-out members are part of what they fix.
 * Decoding tests pass raw text through decodeJSON, whose result tests false when the input is
 * refused. SampleParams is a small local record that lets the request and call templates be tested
 * apart from the real parameter records.
 */
#include "Automation/AutomationWire.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

struct SampleParams {
    std::string paneID;
    bool operator==(const SampleParams&) const = default;
};
// The paneID member is required: {"params":{}} fails below, while the extra x in
// {"paneID":"p","x":1} is ignored.
bool fromJSON(const Json& j, SampleParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID);
}
Json toJSON(const SampleParams& r) { return Json{{"paneID", r.paneID}}; }

TEST(AutomationWire, MethodNamesAreTheFixedThirtyEight) {
    const auto& names = AutomationWire::methodNames();
    ASSERT_EQ(names.size(), 38u);
    // Fixed positions pin the order itself. The loop below compares the two lists only with each
    // other, so it would still pass if both were reordered alike.
    EXPECT_EQ(names.front(), "listWorkspaces");
    EXPECT_EQ(names[7], "waitIdle");
    EXPECT_EQ(names[21], "capabilities");
    EXPECT_EQ(names[32], "branchStatus");
    EXPECT_EQ(names.back(), "agentApproval");
    ASSERT_EQ(allAutomationMethods().size(), 38u);
    // The two lists are parallel: index i must stand for the same method in both, and name and
    // enum value must convert each way.
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(automationMethod(names[i]), allAutomationMethods()[i]);
        EXPECT_EQ(wireName(allAutomationMethods()[i]), names[i]);
    }
    // Lookup is case-sensitive, and an unknown or empty name gives no method.
    EXPECT_FALSE(automationMethod("ListWorkspaces"));
    EXPECT_FALSE(automationMethod(""));
    EXPECT_EQ(AutomationWire::schemaVersion, 1);
}

TEST(AutomationWire, RequestAlwaysCarriesParams) {
    EXPECT_EQ(encodeJSON(toJSON(RPCRequest<NoParams>(1, "listWorkspaces", {}))),
              R"({"jsonrpc":"2.0","id":1,"method":"listWorkspaces","params":{}})");
    EXPECT_EQ(encodeJSON(toJSON(RPCRequest<SampleParams>(7, "paneStatus", {"a/b"}))),
              R"({"jsonrpc":"2.0","id":7,"method":"paneStatus","params":{"paneID":"a/b"}})");
}

TEST(AutomationWire, HeaderReadsIdAndMethod) {
    struct Case {
        const char* line;
        bool ok;
        // Empty both for an absent id and for a null one. Refused rows leave it unused, because
        // ids are compared only when ok is true.
        std::optional<int64_t> id;
    };
    // A numeric id must have a whole value, however it is written: 3.0 reads as 3, while 1.5 and
    // the string "1" are refused. The id may be missing, the method may not.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":5,"method":"info","params":{}})", true, 5},
        {R"({"method":"info"})", true, std::nullopt},
        {R"({"id":null,"method":"info","extra":[1]})", true, std::nullopt},
        {R"({"id":3.0,"method":"info"})", true, 3},
        {R"({"id":"1","method":"info"})", false, {}},
        {R"({"id":1.5,"method":"info"})", false, {}},
        {R"({"id":1})", false, {}},
        {R"({"id":1,"method":7})", false, {}},
        {R"(not json)", false, {}},
        {R"([])", false, {}},
    };
    for (const auto& c : cases) {
        auto h = decodeJSON<RPCHeader>(std::string_view(c.line));
        ASSERT_EQ(h.has_value(), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(h->id, c.id) << c.line;
            EXPECT_EQ(h->method, "info");
        }
    }
}

TEST(AutomationWire, CallRequiresParamsUnlessTheRecordHasNoFields) {
    EXPECT_TRUE(decodeJSON<RPCCall<SampleParams>>(std::string_view(R"({"params":{"paneID":"p","x":1}})")));
    EXPECT_FALSE(decodeJSON<RPCCall<SampleParams>>(std::string_view(R"({"params":null})")));
    EXPECT_FALSE(decodeJSON<RPCCall<SampleParams>>(std::string_view(R"({"params":{}})")));
    EXPECT_FALSE(decodeJSON<RPCCall<SampleParams>>(std::string_view(R"({"method":"x"})")));
    // With NoParams the key must be present but its value is not examined, so null and [1,2] pass
    // and only {} fails.
    EXPECT_TRUE(decodeJSON<RPCCall<NoParams>>(std::string_view(R"({"params":null})")));
    EXPECT_TRUE(decodeJSON<RPCCall<NoParams>>(std::string_view(R"({"params":[1,2]})")));
    EXPECT_FALSE(decodeJSON<RPCCall<NoParams>>(std::string_view(R"({})")));
}

TEST(AutomationWire, ResponseHasExactlyTheMembersItCarries) {
    EXPECT_EQ(encodeJSON(toJSON(RPCResponse<OKResult>(3, OKResult{true}, std::nullopt))),
              R"({"jsonrpc":"2.0","id":3,"result":{"ok":true}})");
    EXPECT_EQ(encodeJSON(toJSON(RPCResponse<EmptyResult>(0, std::nullopt, RPCError(-32602, "missing or invalid params")))),
              R"({"jsonrpc":"2.0","id":0,"error":{"code":-32602,"message":"missing or invalid params"}})");
}

TEST(AutomationWire, ResponseDecoding) {
    // The version must be a string but its text is not compared, so "x" passes. A result and an
    // error may arrive together, and both are kept.
    auto both = decodeJSON<RPCResponse<OKResult>>(
        std::string_view(R"({"jsonrpc":"x","id":9,"result":{"ok":true},"error":{"code":-1,"message":"m"}})"));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->result, OKResult{true});
    EXPECT_EQ(both->error, RPCError(-1, "m"));

    auto nulls = decodeJSON<RPCResponse<OKResult>>(std::string_view(R"({"jsonrpc":"2.0","id":1,"result":null,"error":null})"));
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->result);
    EXPECT_FALSE(nulls->error);

    // EmptyResult accepts any value here, even 17; the result still counts as present.
    auto empty = decodeJSON<RPCResponse<EmptyResult>>(std::string_view(R"({"jsonrpc":"2.0","id":1,"result":17})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->result);

    // A malformed result or error refuses the whole response instead of leaving that member empty.
    for (const char* bad : {R"({"id":1,"result":{"ok":true}})", R"({"jsonrpc":2,"id":1})", R"({"jsonrpc":"2.0"})",
                            R"({"jsonrpc":"2.0","id":"1"})", R"({"jsonrpc":"2.0","id":1,"result":{"ok":"yes"}})",
                            R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})"}) {
        EXPECT_FALSE(decodeJSON<RPCResponse<OKResult>>(std::string_view(bad))) << bad;
    }
}

}  // namespace
}  // namespace kestrune
