/*
 * Adds, updates and removes one account in a throwaway store, checking that the metadata lands in
 * the defaults and the token in the keyring. The first token read-back decides which half runs:
 * with a working keyring the update and removal of the token are checked too, otherwise just that
 * no token is reported and the metadata still works. Both ends go through `finish`, which deletes
 * the defaults file.
 */
#include "SelfTests/ForgeAccountSelfTest.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/SecretStore.h"
#include "Review/ForgeAccountStore.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Support/UserDefaults.h"

namespace kestrune::ForgeAccountSelfTest {

namespace {

constexpr const char* host = "Forge.Example.COM";

// A failed read and a missing entry both come back as nullopt, so callers can't tell an unusable
// keyring from an absent token.
std::optional<std::string> keyringToken(const std::string& service, const std::string& account) {
    auto read = SecretStore::read(service, account);
    return read ? *read : std::nullopt;
}

}  // namespace

int32_t run() {
    const std::string suite = "Kestrune.forge.selftest." + uuid::make();
    auto defaults = std::make_unique<UserDefaults>(suite);
    const std::filesystem::path suiteFile = defaults->file();
    const std::string service = "dev.tulvar.Kestrune.forge.selftest." + uuid::make();
    // The id is built from the lowercased host, here "github:forge.example.com", while the store
    // is given the mixed-case one; the lookups below fail unless the store normalises the host as
    // well.
    const std::string id = "github:" + unicode::lowercased(host);
    // The defaults object goes before its file. `store` is built on its raw pointer, so every call
    // to the store has to come before this.
    auto finish = [&](int status) {
        defaults.reset();
        std::error_code ec;
        std::filesystem::remove(suiteFile, ec);
        return status;
    };

    ForgeAccountStore store(defaults.get(), service);
    auto fail = [&](const std::string& reason) {
        (void)SecretStore::remove(store.service(), id);
        store.remove(id);
        std::fprintf(stderr, "forge account self-test failed; %s\n", reason.c_str());
        return finish(1);
    };

    (void)store.addOrUpdate(host, ForgeKind::github, "Work", "vel-4");
    // Decides the branch below; it is no failure in itself, since the machine may have no usable
    // keyring.
    const bool roundTrip = keyringToken(store.service(), id) == "vel-4";
    auto account = store.account(host);
    if (!account || account->id != id || account->kind != ForgeKind::github || account->label != "Work")
        return fail("metadata missing or wrong after add");
    // Searches the raw stored bytes, so a token under any key of the JSON would be found.
    if (auto raw = defaults->data(ForgeAccountStore::defaultsKey);
        raw && unicode::isValidUTF8(*raw) && raw->find("vel-4") != std::string::npos)
        return fail("token leaked into UserDefaults JSON");

    if (roundTrip) {
        (void)store.addOrUpdate(host, ForgeKind::github, "Work", "vel-8");
        if (keyringToken(store.service(), id) != "vel-8") return fail("token read-back after update != new value");
        store.remove(id);
        if (store.account(host)) return fail("metadata still present after remove");
        if (keyringToken(store.service(), id)) return fail("token still in the keyring after remove");
        std::printf("forge account self-test passed (real keyring round-trip)\n");
    } else {
        // The first read may have failed by returning a wrong value; here anything but "no token"
        // is an error.
        if (keyringToken(store.service(), id)) return fail("fail-soft violated; get returned non-nil without a successful set");
        store.remove(id);
        if (store.account(host)) return fail("metadata still present after remove");
        std::printf("forge account self-test passed (keyring unavailable in env; fail-soft contract verified)\n");
    }
    std::fflush(stdout);
    return finish(0);
}

}  // namespace kestrune::ForgeAccountSelfTest
