#pragma once
// The environment a terminal pane's shell has: what the user's login files (~/.profile,
// ~/.zprofile, ~/.bashrc, ~/.zshrc, ...) set up, read once from the user's shell run as a login,
// interactive shell, as the panes run it. Programs the application starts for the user without a
// terminal (chat turns, the assistant's brains, workflow gates, janitor runs) get it whole, so a
// key exported in ~/.profile reaches them as it reaches the terminal beside them.
//
// Left out on purpose: the variables naming an enclosing claude session (as for the panes), and
// the capturing shell's own bookkeeping (PWD, OLDPWD, SHLVL, _), which would describe that shell
// rather than the user's settings. Nothing of it is written to a file or a log.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

class LoginEnvironment {
public:
    using Environment = std::map<std::string, std::string>;

    // The shell's output: whatever its start-up files printed, the marker, then `env -0`'s
    // entries. None when the marker is missing (the shell never reached the command).
    static std::optional<Environment> parse(std::string_view output);
    // Runs `shell` as a login, interactive shell in `folder` with `base` as its environment and
    // reads what it exports; none when it fails, prints no environment or outlasts `timeout`.
    // Blocks the calling thread.
    static std::optional<Environment> capture(const std::string& shell, const Environment& base, const std::string& folder,
                                              std::chrono::milliseconds timeout);
    // This process's environment without what no child is given (see above).
    static Environment baseEnvironment();

    static constexpr std::chrono::milliseconds timeout{20000};

    // The process's capture, of the user's shell in the home folder.
    static LoginEnvironment& shared();

    // The environment, captured on this thread when nobody has yet (a caller on another thread
    // waits for that capture). None when the shell gave none: callers then run their commands
    // through the login shell itself.
    std::optional<Environment> get();
    // Whether the capture has finished, and its result; never blocks.
    bool settled() const;
    std::optional<Environment> settledValue() const;

    // Forgets what was captured; the next get() asks `shell` (another user's, in tests).
    void reset(const std::string& shell);
    // Settles on `environment` as if the shell had given it (tests that run fake programs).
    void settle(Environment environment);
    std::string shell() const;

private:
    LoginEnvironment();
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::string shell_;
    bool capturing_ = false;
    bool settled_ = false;
    uint64_t generation_ = 0;
    std::optional<Environment> value_;
};

}  // namespace kestrune
