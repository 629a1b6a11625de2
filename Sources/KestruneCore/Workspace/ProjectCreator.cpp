/*
 * Checks the folder name, refuses a target that exists, makes the folder and then runs git in it.
 * A failure in the first three steps returns an error, but a failed git run does not: the folder
 * stays and gitInitialized is false.
 */
#include "Workspace/ProjectCreator.h"
#include "Support/Paths.h"

#include <system_error>

#include "Support/Subprocess.h"
#include "Support/Unicode.h"

namespace kestrune::ProjectCreator {

std::string CreateError::message() const {
    if (kind == Kind::alreadyExists) return "Something already exists at " + payload + ".";
    return payload;
}

Result<Created, CreateError> create(const std::filesystem::path& parent, const std::string& name) {
    std::string trimmed = unicode::trimmed(name);
    // "." and ".." name the parent or its parent: git would run in a folder the user never chose.
    if (trimmed.empty() || trimmed == "." || trimmed == ".." || trimmed.find('/') != std::string::npos ||
        trimmed.find('\0') != std::string::npos)
        return unexpected(CreateError{CreateError::Kind::createFailed, "workspace name must be a plain folder name"});
    auto target = parent / trimmed;
    std::error_code ec;
    // Looks at a link itself instead of following it, so a link to nowhere also counts as
    // existing.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)))
        return unexpected(CreateError{CreateError::Kind::alreadyExists, target.string()});
    // Makes missing parents too, and resets `ec`, which the lookup above may have set for the
    // absent target.
    std::filesystem::create_directories(target, ec);
    if (ec) return unexpected(CreateError{CreateError::Kind::createFailed, ec.message()});
    auto git = runSubprocess({.executable = paths::git(), .arguments = {"init", "--quiet"},
                              .workingDirectory = target.string()});
    return Created{target, git && git->succeeded()};
}

}  // namespace kestrune::ProjectCreator
