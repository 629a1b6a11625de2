#pragma once
// The voice API keys, kept in the keyring under the application's service, one item per account
// ("realtime-api-key-<provider>"). Reads never fail loudly: anything but a stored text is none.
#include <QFuture>
#include <QObject>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Says when a voice key this process knows of has changed (read, stored or removed).
class KeychainKeys : public QObject {
    Q_OBJECT
public:
    static KeychainKeys& shared();
Q_SIGNALS:
    void changed();
};

}  // namespace kestrune

namespace kestrune::KeychainStore {

std::optional<std::string> get(const std::string& account);
// An empty value removes the item. Replacing is always remove-then-add. A key the keyring did not
// take is logged, and its message returned for the user ("The API key was not saved: ...").
std::optional<std::string> set(const std::string& value, const std::string& account);

// The same calls on a thread of their own (each keyring call has the store's time limit); the
// GUI thread awaits these.
QFuture<std::optional<std::string>> getLater(std::string account);
QFuture<std::optional<std::string>> setLater(std::string value, std::string account);

// The key as this process last read or wrote it; never asks the keyring, so the GUI thread may
// call it. None until a read has answered (see readLater).
std::optional<std::string> known(const std::string& account);
// Reads the accounts into what is known, off the GUI thread (at start, and when a page opens).
void readLater(const std::vector<std::string>& accounts);
// What a read or write elsewhere found (the settings page goes to the keyring itself).
void remember(const std::string& account, const std::optional<std::string>& value);

std::string service();
// Self-tests keep their keys apart from the user's: another service name, in the session
// collection. An empty name restores the application's.
void useScratchService(const std::string& name);

}  // namespace kestrune::KeychainStore
