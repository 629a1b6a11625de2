#pragma once
// Makes the project folder of a new local workspace and turns it into a git repository.
#include <filesystem>
#include <string>

#include "Support/Result.h"

namespace kestrune::ProjectCreator {

struct Created {
    std::filesystem::path url;
    bool gitInitialized = false;
    bool operator==(const Created&) const = default;
};

struct CreateError {
    enum class Kind { alreadyExists, createFailed } kind;
    std::string payload;  // the target path, or the message shown to the user
    bool operator==(const CreateError&) const = default;
    std::string message() const;
};

// Blocks until "git init" has run.
Result<Created, CreateError> create(const std::filesystem::path& parent, const std::string& name);

}  // namespace kestrune::ProjectCreator
