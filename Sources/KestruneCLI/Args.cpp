#include "Args.h"

namespace kestrune::cli {

Args::Args(const std::vector<std::string>& rest, const std::set<std::string>& valueOptions,
           const std::set<std::string>& flagOptions, size_t maxPositionals) {
    auto refuse = [this](std::string message) {
        if (!problem) problem = std::move(message);
    };
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& arg = rest[i];
        // "--" ends the options: what follows is taken as it stands, dashes and all.
        if (arg == "--") {
            positionals.insert(positionals.end(), rest.begin() + long(i) + 1, rest.end());
            break;
        }
        // A short option is none this client takes: "-x" is a mistyped option, never a task.
        if (arg.rfind("--", 0) != 0) {
            if (arg.size() > 1 && arg[0] == '-') refuse("unknown option: " + arg + " (a text beginning with '-' goes after --)");
            else positionals.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2);
        if (auto eq = name.find('='); eq != std::string::npos) {
            std::string key = name.substr(0, eq);
            // "--profile=" names nothing: no empty value reaches the application.
            if (valueOptions.count(key)) {
                if (eq + 1 < name.size()) values[key] = name.substr(eq + 1);
                else refuse("--" + key + " requires a value");
            } else if (flagOptions.count(key)) {
                refuse("--" + key + " takes no value");
            } else {
                refuse("unknown option: --" + key);
            }
            continue;
        }
        if (valueOptions.count(name)) {
            // The next word is the value unless it is an option itself ("--profile --json" forgot
            // the profile); a value that begins with "-" is given as --name=value.
            const bool next = i + 1 < rest.size();
            const std::string& word = next ? rest[i + 1] : arg;
            const bool option = word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
            if (next && !option && !word.empty()) {
                values[name] = word;
                ++i;
            } else {
                refuse("--" + name + " requires a value" +
                       (next && option ? " (a value beginning with '-' is given as --" + name + "=VALUE)" : ""));
            }
        } else if (flagOptions.count(name)) {
            flags.insert(name);
        } else {
            refuse("unknown option: " + arg);
        }
    }
    if (positionals.size() > maxPositionals) refuse("unexpected argument: " + positionals[maxPositionals]);
}

std::optional<std::string> Args::value(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

bool asksFor(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
    for (const auto& a : args) {
        if (a == "--") return false;
        for (auto n : names)
            if (a == n) return true;
    }
    return false;
}

}  // namespace kestrune::cli
