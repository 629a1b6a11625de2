#pragma once
// Tests of a computer without espeak-ng's library: the parent test runs one test of its own
// program again with LD_LIBRARY_PATH naming a folder whose files of the library's names the
// loader finds first and cannot load, as the app opens it by name; that child test acts only there.
#include <gtest/gtest.h>

#include <QProcess>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace kestrune::testing {

inline bool isWithoutSystemVoiceChild() { return std::getenv("KESTRUNE_TEST_WITHOUT_ESPEAK") != nullptr; }

inline void runWithoutSystemVoice(const char* suite, const char* test) {
    const auto shadow = testing::makeTempDir("no-espeak");
    for (const char* name : {"libespeak-ng.so.1", "libespeak-ng.so"}) testing::writeFile(shadow / name, "");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString inherited = env.value("LD_LIBRARY_PATH");
    env.insert("LD_LIBRARY_PATH", QString::fromStdString(shadow.string()) + (inherited.isEmpty() ? "" : ":" + inherited));
    env.insert("KESTRUNE_TEST_WITHOUT_ESPEAK", "1");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
                {QString("--gtest_filter=") + suite + "." + test});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

}  // namespace kestrune::testing
