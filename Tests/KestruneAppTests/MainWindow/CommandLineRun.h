#pragma once
// `kestrune ARGS…` as a user runs it against the window's automation socket: what it printed,
// standard output then standard error, trailing newlines cut.
#include <QProcess>
#include <QStringList>
#include <string>

#include "../Shell/ShellTestApp.h"
#include "TestSupport.h"

namespace kestrune::testing {

inline std::string commandLine(const QStringList& args) {
    QProcess p;
    p.start(QString::fromStdString((binDir() / "kestrune-cli").string()), args);
    if (!pumpUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) return "(no answer)";
    std::string out = p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace kestrune::testing
