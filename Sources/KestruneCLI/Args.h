#pragma once
// The arguments of one command: "--name value" (or "--name=value") for the command's value
// options, "--name" flags, and positionals; "--" ends the options. Anything the command does not
// take is a usage error: a command that can end every agent must never act on a mistyped word.
// A word beginning with "-" before "--" is always an option, so a mistyped "-w" is never a text.
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::cli {

struct Args {
    std::vector<std::string> positionals;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    // The first word the command does not take, as a usage message; nothing when all is well.
    std::optional<std::string> problem;

    Args(const std::vector<std::string>& rest, const std::set<std::string>& valueOptions,
         const std::set<std::string>& flagOptions, size_t maxPositionals);

    std::optional<std::string> value(const std::string& name) const;
    bool flag(const std::string& name) const { return flags.count(name) > 0; }
};

// Whether one of `names` stands among the options, that is before any "--".
bool asksFor(const std::vector<std::string>& args, std::initializer_list<std::string_view> names);

}  // namespace kestrune::cli
