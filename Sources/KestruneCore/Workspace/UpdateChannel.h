#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

struct UpdateChannel {
    enum class Value { stable, nightly };
    Value value = Value::stable;
    bool operator==(const UpdateChannel&) const = default;

    static constexpr const char* defaultsKey = "Kestrune.updateChannel";
    // The product's web host serving both appcast feeds.
    static constexpr const char* feedHost = "https://updates.kestrune.app";

    static UpdateChannel stable() { return {Value::stable}; }
    static UpdateChannel nightly() { return {Value::nightly}; }
    static const std::vector<UpdateChannel>& allCases();
    // nightly only for exactly "nightly"; stable for anything else, including nothing.
    static UpdateChannel fromStored(const std::optional<std::string>& stored);
    static std::optional<UpdateChannel> fromRawValue(const std::string& raw);

    std::string stored() const;
    std::string title() const;
    std::string feedURL() const;
};

}  // namespace kestrune
