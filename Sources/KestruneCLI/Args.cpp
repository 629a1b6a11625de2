#include "Args.h"

namespace kestrune::cli {

Args::Args(const std::vector<std::string>& rest, const std::set<std::string>& valueOptions) {
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& arg = rest[i];
        if (arg.rfind("--", 0) != 0) {
            positionals.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2);
        // A value option takes the next argument whatever it looks like; as the last argument it
        // has no value and counts as a flag.
        if (valueOptions.count(name) && i + 1 < rest.size()) {
            values[name] = rest[i + 1];
            ++i;
        } else {
            flags.insert(name);
        }
    }
}

std::optional<std::string> Args::value(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

}  // namespace kestrune::cli
