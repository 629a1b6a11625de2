// Real audio without hardware: when PulseAudio is installed, the voice tests run against a
// private server of their own with one null sink and one null source as speaker and microphone. It starts
// before anything asks Qt for audio devices and stops when the program ends.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"

namespace {

class NullSinkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Never the user's own sound server: without a private one there is no audio at all.
        setenv("PULSE_SERVER", "unix:/nonexistent/kestrune-no-audio", 1);
        const QString program = QStandardPaths::findExecutable("pulseaudio");
        if (program.isEmpty()) return;
        const auto runtime = kestrune::testing::makeTempDir("pulse");
        const std::string socket = (runtime / "native").string();
        pid_ = fork();
        if (pid_ == 0) {
            // Gone with the test program, and never holding its output open.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
            const std::string native = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
            execl(program.toLocal8Bit().constData(), "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                  "--disable-shm=yes", "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
                  ("--load=" + native).c_str(), "--load=module-null-sink sink_name=kestrune_null",
                  "--load=module-null-source source_name=kestrune_mic", nullptr);
            _exit(127);
        }
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (!std::filesystem::exists(socket)) return;
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        setenv("KESTRUNE_TEST_NULL_SINK", "1", 1);
    }
    void TearDown() override {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new NullSinkEnvironment);

}  // namespace
