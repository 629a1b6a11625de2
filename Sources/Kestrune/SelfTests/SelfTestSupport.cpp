#include "SelfTests/SelfTestSupport.h"

#include <QGuiApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <system_error>

#include "Support/Unicode.h"

namespace kestrune::SelfTestSupport {

void ensureApplication() {
    if (qApp) return;
    static int argc = 1;
    static char name[] = "Kestrune";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

void runFor(double seconds) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    while (clock::now() < deadline) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

bool waitUntil(double seconds, const std::function<bool()>& condition) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    while (!condition() && clock::now() < deadline) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return condition();
}

std::string tail(const std::string& text, size_t count) {
    return unicode::graphemeSuffix(text, count);
}

int32_t failWith(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return 1;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace kestrune::SelfTestSupport
