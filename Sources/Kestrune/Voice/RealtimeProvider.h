#pragma once
// The cloud voice providers (realtime calls and cloud speech) and which one the settings select.
#include <QUrl>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Chat/RealtimeCodec.h"

namespace kestrune {

struct RealtimeProvider {
    std::string id;
    std::string displayName;
    QUrl url;  // the realtime WebSocket endpoint
    std::string defaultModel;
    bool operator==(const RealtimeProvider&) const = default;

    static const std::vector<RealtimeProvider>& all();
    static RealtimeProvider grok();
    static RealtimeProvider openai();
    static std::optional<RealtimeProvider> byID(const std::string& id);
    // Selected and with a non-empty key stored.
    static std::optional<RealtimeProvider> current();

    std::string model() const;
    RealtimeFlavor flavor() const;
    // https://<host>/v1/models (plain http when the endpoint is a plain ws one, as loopback servers are).
    QUrl modelsURL() const;
    std::string keyAccount() const { return "realtime-api-key-" + id; }
    // The key as last read from the keyring (never a keyring call); empty without one.
    std::string storedKey() const;
    // Reads every provider's key from the keyring, off the GUI thread.
    static void readStoredKeys();

    struct ModelList {
        std::vector<std::string> models;
        std::optional<std::string> note;
    };
    // Calls back on the main thread once.
    void fetchModels(std::function<void(ModelList)> done) const;
    // The same with a key the caller read already (off the GUI thread).
    void fetchModels(const std::string& key, std::function<void(ModelList)> done) const;

    // The endpoints are configuration: tests point a provider at a loopback server.
    static void overrideEndpoint(const std::string& id, const QUrl& url);
};

// The error text of a provider's JSON error body.
std::string vendorError(const std::string& body);
// The endpoint URL with scheme, path and query replaced: wss -> https, ws -> http.
QUrl httpURL(const QUrl& endpoint, const QString& path);

}  // namespace kestrune
