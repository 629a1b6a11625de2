#pragma once
#include <memory>

#include <QGuiApplication>

#include "Support/UserDefaults.h"

namespace kestrune::testing {

// One QGuiApplication for the test program (offscreen platform).
inline QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "KestruneAppTests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = new QGuiApplication(argc, argv);
    return *instance;
}

// Standard user defaults pointed at a private domain for one test.
struct ScratchDefaults {
    ScratchDefaults() : defaults(UserDefaults::throwaway()) { UserDefaults::overrideStandard(defaults); }
    ~ScratchDefaults() { UserDefaults::overrideStandard(nullptr); }
    std::shared_ptr<UserDefaults> defaults;
};

}  // namespace kestrune::testing
