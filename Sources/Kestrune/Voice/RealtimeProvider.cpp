/*
 * Describes the realtime voice services and combines them with the user's settings and keys. The
 * entries live in one shared list that overrideEndpoint can change; all refers to that list, while
 * the other lookups return copies. Keys come from what KeychainStore already knows, so one stored
 * earlier is found by current and by fetchModels without a key only after the reads begun by
 * readStoredKeys have answered.
 */
#include "Voice/RealtimeProvider.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <map>

#include "Support/JSON.h"
#include "Support/UserDefaults.h"
#include "Voice/KeychainStore.h"

namespace kestrune {

namespace {
std::vector<RealtimeProvider>& catalogue() {
    // The order matters: grok and openai fetch their entries by position.
    static std::vector<RealtimeProvider> list = {
        {"grok", "Grok", QUrl("wss://api.x.ai/v1/realtime"), "grok-4-voice"},
        {"openai", "OpenAI", QUrl("wss://api.openai.com/v1/realtime"), "gpt-realtime"},
    };
    return list;
}

QNetworkAccessManager& network() {
    // Created on first use and never deleted. Qt ties it to the thread that created it, so
    // requests must come from that thread.
    static auto* manager = new QNetworkAccessManager;
    return *manager;
}
}  // namespace

const std::vector<RealtimeProvider>& RealtimeProvider::all() { return catalogue(); }
RealtimeProvider RealtimeProvider::grok() { return catalogue()[0]; }
RealtimeProvider RealtimeProvider::openai() { return catalogue()[1]; }

void RealtimeProvider::overrideEndpoint(const std::string& id, const QUrl& url) {
    // Providers copied out before this keep their old url.
    for (auto& p : catalogue())
        if (p.id == id) p.url = url;
}

std::optional<RealtimeProvider> RealtimeProvider::byID(const std::string& id) {
    for (const auto& p : catalogue())
        if (p.id == id) return p;
    return std::nullopt;
}

// What the keyring was last found to hold: callers sit on the GUI thread.
std::string RealtimeProvider::storedKey() const { return KeychainStore::known(keyAccount()).value_or(""); }

void RealtimeProvider::readStoredKeys() {
    std::vector<std::string> accounts;
    for (const auto& p : all()) accounts.push_back(p.keyAccount());
    KeychainStore::readLater(accounts);
}

std::optional<RealtimeProvider> RealtimeProvider::current() {
    auto p = byID(UserDefaults::standard().string("Kestrune.realtimeProvider").value_or("off"));
    // The fallback "off" matches no id, so an unset choice ends here too, as does a chosen
    // provider whose key is not known yet.
    if (!p || p->storedKey().empty()) return std::nullopt;
    return p;
}

std::string RealtimeProvider::model() const {
    // The setting is kept per provider, and an empty one counts as unset.
    auto stored = UserDefaults::standard().string("Kestrune.realtimeModel." + id);
    return stored && !stored->empty() ? *stored : defaultModel;
}

RealtimeFlavor RealtimeProvider::flavor() const {
    return UserDefaults::standard().string("Kestrune.realtimeFlavor." + id).value_or("") == "beta" ? RealtimeFlavor::beta
                                                                                                  : RealtimeFlavor::ga;
}

// Host and port are kept: a wss endpoint at /v1/realtime becomes https at /v1/models. Only ws
// turns into plain http; any other scheme becomes https.
QUrl httpURL(const QUrl& endpoint, const QString& path) {
    QUrl u = endpoint;
    u.setScheme(endpoint.scheme() == "ws" ? "http" : "https");
    u.setPath(path);
    u.setQuery(QString());
    return u;
}

QUrl RealtimeProvider::modelsURL() const { return httpURL(url, "/v1/models"); }

// Takes the error either as plain text or as an object with a message text; a body that is not
// JSON, or has neither form, gives the fixed text.
std::string vendorError(const std::string& body) {
    auto parsed = parseJSON(body);
    if (parsed && parsed->is_object()) {
        auto e = parsed->find("error");
        if (e != parsed->end()) {
            if (e->is_string()) return e->get<std::string>();
            if (e->is_object()) {
                auto m = e->find("message");
                if (m != e->end() && m->is_string()) return m->get<std::string>();
            }
        }
    }
    return "unexpected response";
}

void RealtimeProvider::fetchModels(std::function<void(ModelList)> done) const { fetchModels(storedKey(), std::move(done)); }

// With an empty key done runs before this call returns, otherwise later, when the reply finishes.
// The handler holds its own copies of host and done, so the provider object may be gone by then.
void RealtimeProvider::fetchModels(const std::string& key, std::function<void(ModelList)> done) const {
    if (key.empty()) {
        done({{}, "Enter an API key to load the model list."});
        return;
    }
    QNetworkRequest request(modelsURL());
    request.setTransferTimeout(10000);
    request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(key));
    QNetworkReply* reply = network().get(request);
    const std::string host = modelsURL().host().isEmpty() ? displayName : modelsURL().host().toStdString();
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, host, done] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status means that no HTTP answer arrived, for instance because the 10-second limit
        // ran out first. A refusal such as 401 has a status and goes on to the vendor's message
        // below.
        if (!status.isValid()) {
            done({{}, "Couldn't reach " + host + " — enter the model manually."});
            return;
        }
        const std::string body = reply->readAll().toStdString();
        if (status.toInt() == 200) {
            auto models = RealtimeCodec::parseModelList(body);
            if (models.empty()) done({{}, "No realtime models on this account — enter the model manually."});
            else done({std::move(models), std::nullopt});
            return;
        }
        done({{}, "Model list unavailable: " + vendorError(body) + " — enter the model manually."});
    });
}

}  // namespace kestrune
