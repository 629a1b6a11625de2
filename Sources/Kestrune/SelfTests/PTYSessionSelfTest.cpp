#include "SelfTests/PTYSessionSelfTest.h"

#include <cstdio>
#include <optional>
#include <string>

#include "Platform/LocalProcess.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/Unicode.h"

namespace kestrune::PTYSessionSelfTest {

namespace {

using SelfTestSupport::waitUntil;

struct Collector {
    std::string bytes;
    bool terminated = false;
    std::optional<int32_t> exitCode;

    std::string output() const { return unicode::repairedUTF8(bytes); }
    bool contains(const std::string& marker) const { return output().find(marker) != std::string::npos; }
    void attach(LocalProcess& process) {
        process.onData = [this](std::string_view chunk) { bytes.append(chunk); };
        process.onTerminated = [this](std::optional<int32_t> code) {
            exitCode = code;
            terminated = true;
        };
    }
};

bool startShell(LocalProcess& process, const std::string& script) {
    return process.start("/bin/sh", {"-c", script}, {"TERM=xterm-256color"});
}

void fail(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

const char* flag(bool value) { return value ? "true" : "false"; }

bool oneShotOutputWorks() {
    Collector c;
    LocalProcess process;
    c.attach(process);
    startShell(process, "printf kestrune-pty-ok");
    waitUntil(10, [&] { return c.terminated; });
    if (c.terminated && c.contains("kestrune-pty-ok")) return true;
    fail(std::string("pty self-test failed: terminated=") + flag(c.terminated) + " output=" + c.output());
    return false;
}

bool stdinInputWorks() {
    Collector c;
    LocalProcess process;
    c.attach(process);
    startShell(process, "IFS= read -r line; printf kestrune-input:%s \"$line\"");
    process.send("typed text\n");
    waitUntil(10, [&] { return c.terminated; });
    if (c.terminated && c.contains("kestrune-input:typed text")) return true;
    fail(std::string("pty self-test failed: stdin did not round-trip; terminated=") + flag(c.terminated) +
         " output=" + c.output());
    return false;
}

bool controlByteInputWorks() {
    Collector c;
    LocalProcess process;
    c.attach(process);
    startShell(process,
               "stty raw -echo; printf kestrune-ready; byte=$(dd bs=1 count=1 2>/dev/null | od -An -tu1 | tr -d ' "
               "\\n'); stty sane; printf kestrune-control:%s \"$byte\"");
    if (!waitUntil(2, [&] { return c.contains("kestrune-ready"); })) {
        fail("pty self-test failed: control-byte child was not ready; output=" + c.output());
        return false;
    }
    process.send("\x03");
    waitUntil(10, [&] { return c.terminated; });
    if (c.terminated && c.contains("kestrune-control:3")) return true;
    fail("pty self-test failed: control byte did not round-trip; exit=" +
         (c.exitCode ? std::to_string(*c.exitCode) : std::string("none")) + " output=" + c.output());
    return false;
}

}  // namespace

int32_t run() {
    SelfTestSupport::ensureApplication();
    if (!oneShotOutputWorks() || !stdinInputWorks() || !controlByteInputWorks()) return 1;
    std::printf("pty self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::PTYSessionSelfTest
