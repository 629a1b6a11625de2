#include "Support/JSON.h"

#include <cmath>

#include <nlohmann/json.hpp>
#include <limits>

namespace kestrune {

JsonPath::JsonPath() : state_(std::make_shared<State>()) {}

JsonPath JsonPath::field(std::string_view key) const {
    return JsonPath(state_, path_.empty() ? std::string(key) : path_ + "." + std::string(key));
}

JsonPath JsonPath::index(size_t i) const {
    return JsonPath(state_, path_ + "[" + std::to_string(i) + "]");
}

void JsonPath::report(std::string_view message) const {
    if (!state_->error) state_->error = JsonError{path_, std::string(message)};
}

bool isNull(const Json& j) { return j.is_null(); }

const std::string* jsonString(const Json& j) { return j.is_string() ? &j.get_ref<const std::string&>() : nullptr; }

Json toJSON(const std::string& v) { return v; }
Json toJSON(const char* v) { return std::string(v); }
Json toJSON(bool v) { return v; }
Json toJSON(int64_t v) { return v; }
Json toJSON(int32_t v) { return v; }
Json toJSON(uint64_t v) { return v; }
Json toJSON(double v) { return v; }
Json toJSON(const Json& v) { return v; }

bool fromJSON(const Json& j, std::string& out, const JsonPath& path) {
    if (!j.is_string()) {
        path.report("expected string");
        return false;
    }
    out = j.get_ref<const std::string&>();
    return true;
}

bool fromJSON(const Json& j, bool& out, const JsonPath& path) {
    if (!j.is_boolean()) {
        path.report("expected boolean");
        return false;
    }
    out = j.get<bool>();
    return true;
}

namespace {

// Integers may arrive as JSON integers or as floating-point numbers with no fraction.
template <class I>
bool readInteger(const Json& j, I& out, const JsonPath& path) {
    if (j.is_number_integer() && !j.is_number_unsigned()) {
        int64_t v = j.get<int64_t>();
        if constexpr (std::is_signed_v<I>) {
            if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) {
                path.report("integer out of range");
                return false;
            }
        } else if (v < 0) {
            path.report("integer out of range");
            return false;
        }
        out = static_cast<I>(v);
        return true;
    }
    if (j.is_number_unsigned()) {
        uint64_t v = j.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<I>::max())) {
            path.report("integer out of range");
            return false;
        }
        out = static_cast<I>(v);
        return true;
    }
    if (j.is_number_float()) {
        double d = j.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) {
            path.report("expected integer");
            return false;
        }
        // Compare against the range as doubles: the max of 64-bit types is not exact.
        if (d < static_cast<double>(std::numeric_limits<I>::min()) ||
            d >= static_cast<double>(std::numeric_limits<I>::max()) + 1.0) {
            path.report("integer out of range");
            return false;
        }
        out = static_cast<I>(d);
        return true;
    }
    path.report("expected integer");
    return false;
}

}  // namespace

bool fromJSON(const Json& j, int64_t& out, const JsonPath& path) { return readInteger(j, out, path); }
bool fromJSON(const Json& j, int32_t& out, const JsonPath& path) { return readInteger(j, out, path); }
bool fromJSON(const Json& j, uint64_t& out, const JsonPath& path) { return readInteger(j, out, path); }

bool fromJSON(const Json& j, double& out, const JsonPath& path) {
    if (!j.is_number()) {
        path.report("expected number");
        return false;
    }
    out = j.get<double>();
    return true;
}

bool fromJSON(const Json& j, Json& out, const JsonPath&) {
    out = j;
    return true;
}

ObjectMapper::ObjectMapper(const Json& j, const JsonPath& path) : path_(path) {
    if (j.is_object()) {
        object_ = &j;
    } else {
        path.report("expected object");
    }
}

const Json* ObjectMapper::member(std::string_view key) const {
    if (!object_) return nullptr;
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
}

const Json* ObjectMapper::present(std::string_view key) const {
    const Json* v = member(key);
    return v && !v->is_null() ? v : nullptr;
}

bool ObjectMapper::has(std::string_view key) const {
    const Json* v = member(key);
    return v && !v->is_null();
}

Result<Json, JsonError> parseJSON(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // Not only syntax errors: a number beyond a double's range (1e400) is out_of_range.
        return unexpected(JsonError{"", std::string("not valid JSON: ") + e.what()});
    }
}

std::string encodeJSON(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encodePrettyJSON(const Json& j, int indent) {
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Through the compact writer, so invalid UTF-8 becomes U+FFFD here instead of throwing later.
nlohmann::json withSortedKeys(const Json& j) { return nlohmann::json::parse(encodeJSON(j)); }

}  // namespace kestrune
