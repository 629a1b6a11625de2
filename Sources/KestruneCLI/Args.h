#pragma once
// The arguments of one command: "--name value" for the command's value options, "--name" flags,
// and positionals. There is no "--name=value" form.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrune::cli {

struct Args {
    std::vector<std::string> positionals;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    Args(const std::vector<std::string>& rest, const std::set<std::string>& valueOptions);

    std::optional<std::string> value(const std::string& name) const;
    bool flag(const std::string& name) const { return flags.count(name) > 0; }
};

}  // namespace kestrune::cli
