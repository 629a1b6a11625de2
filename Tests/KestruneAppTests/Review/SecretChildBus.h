#pragma once
// Keyring tests that need a session bus of their own: the parent test runs one test of its own
// program again inside `dbus-run-session`, and that child test acts only there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QProcess>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TestSupport.h"

namespace kestrune::testing {

// The child tests run inside a private session bus of their own (started by the parent tests).
inline const char* secretChildRole() { return std::getenv("SECRET_LIMIT_CHILD"); }
inline bool isSecretChild(const char* role) { return secretChildRole() && std::string(secretChildRole()) == role; }

// A session bus that starts no service on demand: nothing provides the secret service.
inline std::string secretBareBusConfig() {
    auto path = testing::makeTempDir("bus") / "session.conf";
    std::ofstream(path) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    return path.string();
}

// `bare`: a bus that starts nothing; otherwise the standard session bus, which starts the
// installed secret service on demand, in a home that holds no keyring.
inline void runSecretChild(const char* suite, const char* role, const char* test, bool bare = true) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SECRET_LIMIT_CHILD", role);
    auto home = testing::makeTempDir("keyless-home");
    std::filesystem::create_directories(home / ".cache");
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args;
    if (bare) args << QString::fromStdString("--config-file=" + secretBareBusConfig());
    args << "--" << QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()) << QString("--gtest_filter=") + suite + "." + test;
    child.start("dbus-run-session", args);
    ASSERT_TRUE(child.waitForFinished(60000));
    QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

// Owns the secret service's name and answers nothing: a service that hangs, or waits on a
// prompt nobody sees.
class SilentService : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
    QString introspect(const QString&) const override { return {}; }
};

}  // namespace kestrune::testing
