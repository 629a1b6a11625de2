/*
 * Learns the environment that the user's start-up files produce, by running the login shell once
 * and reading what env prints after a marker. The shared instance keeps the result: get() captures
 * on the calling thread with the mutex released, while other callers wait on the condition
 * variable. A failed capture is a settled result too, so the shell is not run again until reset().
 * The generation counter ties a capture to the state it began from: reset() and settle() raise it,
 * and a capture that ends under another number is thrown away.
 */
#include "Support/LoginEnvironment.h"

#include "Support/ClaudeSessionVariables.h"
#include "Support/LoginShell.h"
#include "Support/Paths.h"
#include "Support/Subprocess.h"

namespace kestrune {

namespace {

// Ends what the start-up files printed: only what follows it is the environment.
constexpr std::string_view marker = "\001KESTRUNE_LOGIN_ENVIRONMENT\001";

// Every value stays in memory: nothing here is logged, and standard error (which a start-up file
// may fill with anything) is dropped unread.
const std::string script = "printf '\\001KESTRUNE_LOGIN_ENVIRONMENT\\001'; exec /usr/bin/env -0";

// Names are compared whole, so a variable such as MY_PWD is kept.
bool leftOut(std::string_view name) {
    if (ClaudeSessionVariables::namesParentSession(name)) return true;
    for (std::string_view own : {"PWD", "OLDPWD", "SHLVL", "_"})
        if (name == own) return true;
    return false;
}

}  // namespace

std::optional<LoginEnvironment::Environment> LoginEnvironment::parse(std::string_view output) {
    // The search takes the first marker; text printed by start-up files before it is skipped,
    // whatever bytes it holds.
    const size_t at = output.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    Environment environment;
    std::string_view rest = output.substr(at + marker.size());
    while (!rest.empty()) {
        // Entries end in a NUL, not a line break, so a value may span lines. The text A=1, NUL,
        // B=x=y, NUL gives A the value 1 and B the value x=y, because only the first equals sign
        // splits an entry.
        const size_t end = rest.find('\0');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const size_t eq = entry.find('=');
        // Not an entry env prints: skipped, the others still count.
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string name(entry.substr(0, eq));
        if (leftOut(name)) continue;
        environment[std::move(name)] = std::string(entry.substr(eq + 1));
    }
    // A shell that exported nothing at all did not run env.
    if (environment.empty()) return std::nullopt;
    return environment;
}

std::optional<LoginEnvironment::Environment> LoginEnvironment::capture(const std::string& shell, const Environment& base,
                                                                       const std::string& folder,
                                                                       std::chrono::milliseconds limit) {
    SubprocessOptions options;
    options.executable = shell;
    options.arguments = loginshell::commandArguments(shell, script, "-lic");
    options.environment = base;
    options.workingDirectory = folder;
    options.timeout = limit;
    auto ran = runSubprocess(options);
    // The exit status is not consulted: a shell that ended by itself is judged by whether its
    // output holds the marker and at least one entry.
    if (!ran || ran->timedOut || ran->terminationSignal) return std::nullopt;
    return parse(ran->standardOutput);
}

LoginEnvironment::Environment LoginEnvironment::baseEnvironment() {
    Environment environment = subprocess::currentEnvironment();
    // erase returns the next valid iterator; advancing an erased one would be undefined.
    for (auto it = environment.begin(); it != environment.end();)
        it = ClaudeSessionVariables::namesParentSession(it->first) ? environment.erase(it) : std::next(it);
    return environment;
}

LoginEnvironment::LoginEnvironment() : shell_(loginshell::userShell()) {}

LoginEnvironment& LoginEnvironment::shared() {
    // Never deleted, so a thread still using it while the process exits does not meet a destroyed
    // mutex.
    static auto* environment = new LoginEnvironment;
    return *environment;
}

std::optional<LoginEnvironment::Environment> LoginEnvironment::get() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!settled_ && capturing_) done_.wait(lock);
        if (settled_) return value_;
        // Set before the mutex is released, so that a second caller waits instead of starting
        // another shell.
        capturing_ = true;
        // The generation and the shell are copied under the same lock, so the later comparison
        // speaks about exactly this shell.
        const uint64_t generation = generation_;
        const std::string shell = shell_;
        // The capture can last up to the full timeout; settled() and settledValue() stay quick
        // because the mutex is free meanwhile.
        lock.unlock();
        auto captured = capture(shell, baseEnvironment(), paths::home().string(), timeout);
        lock.lock();
        capturing_ = false;
        // Waiters wake even when this result is dropped: one of them may then start the next
        // capture, and the rest wait again.
        done_.notify_all();
        // A reset meanwhile asked for another shell: its answer is the one wanted.
        if (generation != generation_) continue;
        value_ = std::move(captured);
        settled_ = true;
        return value_;
    }
}

bool LoginEnvironment::settled() const {
    std::lock_guard lock(mutex_);
    return settled_;
}

std::optional<LoginEnvironment::Environment> LoginEnvironment::settledValue() const {
    std::lock_guard lock(mutex_);
    return settled_ ? value_ : std::nullopt;
}

std::string LoginEnvironment::shell() const {
    std::lock_guard lock(mutex_);
    return shell_;
}

// capturing_ stays as it is: a capture under way still has to finish and clear it, and the raised
// generation makes its result void.
void LoginEnvironment::reset(const std::string& shell) {
    std::lock_guard lock(mutex_);
    shell_ = shell;
    settled_ = false;
    value_.reset();
    ++generation_;
}

void LoginEnvironment::settle(Environment environment) {
    std::lock_guard lock(mutex_);
    value_ = std::move(environment);
    settled_ = true;
    // Keeps a capture still running from overwriting this value; its get() loops and returns the
    // value set here.
    ++generation_;
    done_.notify_all();
}

}  // namespace kestrune
