/*
 * Turns JSON text into Json values, reads typed fields out of them, and writes them back as text.
 * parseJSON drives a BoundedBuilder through the library's event parser, which enforces the limits
 * while the value is still being built. Decoding then goes through ObjectMapper and the fromJSON
 * overloads, which report failures to a JsonPath whose copies share one error slot. A separate set
 * of scanners works on raw text without building a document, so it can repair or search lines that
 * would not parse.
 */
#include "Support/JSON.h"
#include "Support/JSONValueLimit.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <limits>

namespace kestrune {

JsonPath::JsonPath() : state_(std::make_shared<State>()) {}

// The child shares state_ with its parent, so a report made deep in a record is visible at the
// root. The root's path is empty, which is why the first key gets no leading dot.
JsonPath JsonPath::field(std::string_view key) const {
    return JsonPath(state_, path_.empty() ? std::string(key) : path_ + "." + std::string(key));
}

JsonPath JsonPath::index(size_t i) const {
    return JsonPath(state_, path_ + "[" + std::to_string(i) + "]");
}

void JsonPath::report(std::string_view message) const {
    // Later reports are dropped, so a caller that fails because a nested read failed cannot hide
    // the original cause.
    if (!state_->error) state_->error = JsonError{path_, std::string(message)};
}

bool isNull(const Json& j) { return j.is_null(); }

// The pointer refers into `j` and is good only while that value lives and is not changed.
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
    // The library's is_number_integer is also true for unsigned numbers, so they are excluded here
    // and handled below. The parser delivers a literal without a minus sign as unsigned, so this
    // branch mostly sees negative numbers and values built from signed integers.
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
        // For int32_t, 2147483648 arrives here as unsigned and is refused, while 2147483647
        // passes.
        if (v > static_cast<uint64_t>(std::numeric_limits<I>::max())) {
            path.report("integer out of range");
            return false;
        }
        out = static_cast<I>(v);
        return true;
    }
    if (j.is_number_float()) {
        double d = j.get<double>();
        // Infinity equals its own truncation, so the fraction test alone would let it through.
        if (!std::isfinite(d) || std::trunc(d) != d) {
            path.report("expected integer");
            return false;
        }
        // Past 2^53 a double is no longer the integer that was written (-9223372036854775809
        // reads as -2^63): such a number is out of range, never rounded into it.
        constexpr double exact = 9007199254740992.0;  // 2^53
        // These checks must come before the cast, because converting a double outside the target's
        // range is undefined. The upper bound is max + 1 with >=: for int32_t, 2147483648.0 is
        // refused. For the 64-bit types the 2^53 bound is the tighter one, and for uint64_t the
        // minimum of 0 refuses negatives.
        if (d < static_cast<double>(std::numeric_limits<I>::min()) || d < -exact || d > exact ||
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

// Keeps a pointer to `j`, not a copy, so the value must outlive the mapper. A value that is not an
// object is reported here, and the mapper then tests false.
ObjectMapper::ObjectMapper(const Json& j, const JsonPath& path) : path_(path) {
    if (j.is_object()) {
        object_ = &j;
    } else {
        path.report("expected object");
    }
}

// Unlike present, this returns a member whose value is null, so a caller can tell null from
// missing. The lookup scans the members in order.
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

namespace {

// Builds the value bottom-up from the parser's events: each object's members are gathered in a
// vector of their own (with a hashed index once there are many) and moved into place when the
// object ends, so no key is searched linearly and no finished value is ever copied.
class BoundedBuilder {
public:
    explicit BoundedBuilder(size_t maxValues) : maxValues_(maxValues), valuesLeft_(maxValues) {}
    std::optional<Json> root;
    // Set by the handlers that stop the parse for a reason worth telling; when it stays empty,
    // parseJSON falls back to a general message.
    std::string failure;

    bool null() { return put(Json()); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
    bool string(std::string& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return false; }  // not in JSON text

    bool start_object(size_t) { return open(true); }
    bool start_array(size_t) { return open(false); }

    // Chooses the slot that the next value will fill and leaves its position in `pending`. The
    // value itself arrives later through put, possibly after a whole nested object or array.
    bool key(std::string& k) {
        Frame& f = frames_.back();
        if (f.index.empty() && f.members.size() < indexFrom) {
            for (size_t i = 0; i < f.members.size(); ++i) {
                if (f.members[i].first == k) {
                    // A repeated key reuses its slot and put overwrites the value there:
                    // {"a":1,"b":2,"a":3} becomes a = 3, b = 2, in that order.
                    f.pending = i;
                    return true;
                }
            }
            // With 15 members gathered and a 16th new key at hand, the 15 are indexed here and the
            // new one is added below. From then on the hashed lookup replaces the scan.
            if (f.members.size() + 1 == indexFrom)
                for (size_t i = 0; i < f.members.size(); ++i) f.index.emplace(f.members[i].first, i);
        } else if (auto it = f.index.find(k); it != f.index.end()) {
            f.pending = it->second;
            return true;
        }
        // Reached only for a key not seen before, so repeating a key in a full object is still
        // accepted.
        if (f.members.size() >= maxJSONObjectMembers) {
            failure = "not valid JSON: more than " + std::to_string(maxJSONObjectMembers) + " members in one object";
            return false;
        }
        f.pending = f.members.size();
        // The index takes its copy of the key before the next line moves the string away.
        if (!f.index.empty() || f.members.size() + 1 == indexFrom) f.index.emplace(k, f.pending);
        f.members.emplace_back(std::move(k), Json());
        return true;
    }

    bool end_object() {
        // The frame is taken off the stack before put runs, so that the finished object lands in
        // the frame that encloses it, or in `root`.
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        Json object(Json::value_t::object);
        // The library's ordered object derives from a vector. Appending through that base skips
        // the scan for an equal key that its own emplace makes, which would cost quadratic time;
        // key() has already made the keys unique.
        auto& members = static_cast<Json::object_t::Container&>(*object.get_ptr<Json::object_t*>());
        members.reserve(f.members.size());
        for (auto& [k, v] : f.members) members.emplace_back(std::move(k), std::move(v));
        return put(std::move(object));
    }

    bool end_array() {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        Json array(Json::value_t::array);
        *array.get_ptr<Json::array_t*>() = std::move(f.items);
        return put(std::move(array));
    }

    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
        // Not only syntax errors: a number beyond a double's range (1e400) is out_of_range.
        failure = std::string("not valid JSON: ") + e.what();
        return false;
    }

private:
    static constexpr size_t indexFrom = 16;  // below this many members a scan is cheaper

    struct Frame {
        bool isObject = false;
        std::vector<std::pair<std::string, Json>> members;
        std::unordered_map<std::string, size_t> index;
        size_t pending = 0;
        Json::array_t items;
    };

    // Spends one unit of the budget for each scalar and each container, so [1,2] costs three. Keys
    // cost nothing.
    bool counted() {
        if (valuesLeft_ == 0) {
            failure = "not valid JSON: more than " + std::to_string(maxValues_) + " values";
            return false;
        }
        --valuesLeft_;
        return true;
    }

    bool open(bool isObject) {
        if (!counted()) return false;
        // Tested before the new frame is added, so 512 open levels are allowed and the 513th is
        // refused.
        if (frames_.size() >= maxJSONDepth) {
            failure = "not valid JSON: nested deeper than " + std::to_string(maxJSONDepth) + " levels";
            return false;
        }
        frames_.emplace_back().isObject = isObject;
        return true;
    }

    bool put(Json value) {
        // Arrays and objects were counted when they opened.
        if (!value.is_array() && !value.is_object() && !counted()) return false;
        // No open frame means that this value is the whole document.
        if (frames_.empty()) {
            root = std::move(value);
        } else if (Frame& f = frames_.back(); f.isObject) {
            // `pending` was set by key() in this same frame; a nested container uses its own frame
            // and leaves it untouched.
            f.members[f.pending].second = std::move(value);
        } else {
            f.items.push_back(std::move(value));
        }
        return true;
    }

    std::deque<Frame> frames_;  // never relocated: a frame's vectors stay where they are
    const size_t maxValues_;
    size_t valuesLeft_;
};

}  // namespace

Result<Json, JsonError> parseJSON(std::string_view text) { return parseJSON(text, std::numeric_limits<size_t>::max()); }

Result<Json, JsonError> parseJSON(std::string_view text, size_t maxValues) {
    BoundedBuilder builder(maxValues);
    bool parsed = false;
    try {
        // Returns false as soon as a handler does, and also when anything but whitespace follows
        // the value.
        parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& e) {
        builder.failure = std::string("not valid JSON: ") + e.what();  // out of memory
    }
    if (!parsed || !builder.root) {
        return unexpected(JsonError{"", builder.failure.empty() ? "not valid JSON" : builder.failure});
    }
    return std::move(*builder.root);
}

// Recognises the limits by the opening words of the messages BoundedBuilder writes, so the wording
// there and here must change together. The library's own errors continue differently after "not
// valid JSON: ".
bool isBeyondLimits(const JsonError& error) {
    return error.message.rfind("not valid JSON: nested deeper than ", 0) == 0 ||
           error.message.rfind("not valid JSON: more than ", 0) == 0;
}

// A value that is not an object, null included, is replaced by an empty object first, and its old
// content is lost. Appending may move the existing members, so pointers to them do not survive the
// call.
void appendMember(Json& object, std::string key, Json value) {
    if (!object.is_object()) object = Json::object();
    static_cast<Json::object_t::Container&>(*object.get_ptr<Json::object_t*>())
        .emplace_back(std::move(key), std::move(value));
}

namespace {

void appendReplacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// Length of the valid UTF-8 sequence at `s[i]`, or 0.
size_t utf8Length(std::string_view s, size_t i) {
    // Reads past the end yield 0, which is no continuation byte, so a sequence cut off by the end
    // of the text counts as invalid.
    auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    unsigned c = byte(i);
    auto cont = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned c1 = byte(i + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return 0;  // overlong, surrogate
        return cont(i + 1) && cont(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned c1 = byte(i + 1);
        // After F0 a lower second byte would be overlong; after F4 a higher one would pass
        // U+10FFFF, the last code point.
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return 0;
        return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;
}

// The code unit of the escape "\uXXXX" at `s[i]`, or -1.
long unicodeEscape(std::string_view s, size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    long v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        char c = s[k];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The end of the string token that opens at `s[i]` (one past its closing quote, or the end).
size_t stringEnd(std::string_view s, size_t i) {
    // A backslash takes the next character with it, so an escaped quote does not end the token.
    // That step can overshoot unterminated text, hence the min below.
    size_t j = i + 1;
    while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
    return std::min(j + 1, s.size());
}

size_t skipSpace(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}

// The end of the value that starts at `s[i]`; brackets are counted, not checked.
size_t valueEnd(std::string_view s, size_t i) {
    if (i >= s.size()) return i;
    if (s[i] == '"') return stringEnd(s, i);
    if (s[i] == '{' || s[i] == '[') {
        size_t depth = 0;
        // Strings are skipped whole, so brackets inside them do not affect the depth. If the
        // brackets never balance, the result is the end of the text.
        while (i < s.size()) {
            char c = s[i];
            if (c == '"') {
                i = stringEnd(s, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }
    while (i < s.size() && !std::strchr(",}] \t\r\n", s[i])) ++i;
    return i;
}

}  // namespace

// Copies the text while tracking whether it is inside a string, because escapes have meaning only
// there. Valid input comes out byte for byte the same.
std::string replacingInvalidUnicode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool inString = false;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (!inString) {
            if (c == '"') inString = true;
            size_t n = utf8Length(s, i);
            // Only one byte is consumed per replacement, so scanning resumes at the very next
            // byte: E2 82 followed by "A" gives two replacements and then the "A".
            if (n == 0) {
                appendReplacement(out);
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        if (c == '"') {
            inString = false;
            out.push_back(c);
            ++i;
        } else if (c == '\\') {
            long unit = unicodeEscape(s, i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A high surrogate is valid only with a low one in the escape right after it, six
                // characters on; the pair is then copied as twelve characters.
                long low = unicodeEscape(s, i + 6);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    out.append(s.substr(i, 12));
                    i += 12;
                } else {
                    out += "\\ufffd";
                    i += 6;
                }
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += "\\ufffd";
                i += 6;
            } else {
                out.append(s.substr(i, std::min<size_t>(2, s.size() - i)));
                i += 2;
            }
        } else if (size_t n = utf8Length(s, i); n == 0) {
            appendReplacement(out);
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// The result is a view into `s`, so the text must outlive it. The scan goes on after a match so
// that the last occurrence wins, as it does in parseJSON; where the structure breaks off, the
// match found so far is returned.
std::optional<std::string_view> rawTopLevelMember(std::string_view s, std::string_view key) {
    size_t i = skipSpace(s, 0);
    if (i >= s.size() || s[i] != '{') return std::nullopt;
    std::optional<std::string_view> found;
    i = skipSpace(s, i + 1);
    while (i < s.size() && s[i] == '"') {
        size_t keyEnd = stringEnd(s, i);
        std::string_view rawKey = s.substr(i, keyEnd - i);
        // The raw key still has its quotes, hence the 2: "id" takes four characters for a key of
        // two.
        bool matches = rawKey.size() == key.size() + 2 && rawKey.substr(1, key.size()) == key;
        if (!matches && rawKey.find('\\') != std::string_view::npos) {
            auto decoded = parseJSON(replacingInvalidUnicode(rawKey));
            matches = decoded && decoded->is_string() && decoded->get_ref<const std::string&>() == key;
        }
        i = skipSpace(s, keyEnd);
        if (i >= s.size() || s[i] != ':') return found;
        size_t start = skipSpace(s, i + 1);
        size_t end = valueEnd(s, start);
        // Nothing stands where the value should be, as in {"id":,}, so this member is not taken.
        if (end == start) return found;
        if (matches) found = s.substr(start, end - start);
        i = skipSpace(s, end);
        if (i >= s.size() || s[i] != ',') return found;
        i = skipSpace(s, i + 1);
    }
    return found;
}

std::string encodeJSON(const Json& j) {
    // An indent of -1 puts everything on one line, and the `false` leaves non-ASCII characters
    // unescaped.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encodePrettyJSON(const Json& j, int indent) {
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Through the compact writer, so invalid UTF-8 becomes U+FFFD here instead of throwing later.
nlohmann::json withSortedKeys(const Json& j) { return nlohmann::json::parse(encodeJSON(j)); }

}  // namespace kestrune
