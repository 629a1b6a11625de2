#pragma once
// Keyring tests need a session bus with an unlocked secret service (scripts/test starts one).
// Outside CI a missing service skips them; under CI it fails them.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Platform/SecretStore.h"
#include "Support/UUID.h"

namespace kestrune::testing {

// A service name no other test or user item has.
inline std::string throwawayService() { return "dev.tulvar.Kestrune.test." + uuid::make(); }

// Storing needs an unlocked default keyring, not only a service that answers.
inline std::optional<std::string> keyringProblem() {
    const std::string service = throwawayService();
    if (auto stored = SecretStore::store(service, "probe", "probe"); !stored) return stored.error().message();
    if (auto removed = SecretStore::remove(service, "probe"); !removed) return removed.error().message();
    return std::nullopt;
}

// Points the session bus at an address where nothing listens.
inline void withoutSessionBus() { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrune-bus", 1); }

}  // namespace kestrune::testing

#define KESTRUNE_REQUIRE_KEYRING()                                                          \
    do {                                                                                     \
        if (auto problem = ::kestrune::testing::keyringProblem()) {                          \
            if (std::getenv("CI")) FAIL() << *problem;                                      \
            GTEST_SKIP() << "no unlocked secret service (run through scripts/test): " << *problem; \
        }                                                                                    \
    } while (false)
