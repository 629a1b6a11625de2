/*
 * Turns a context node's source into memory-server entries. A run loads the text, from the network
 * or from a file read on the worker pool, cuts it into chunks and stores them one after another.
 * Progress goes back to the workflow store after each stored chunk, so an interrupted run leaves
 * the share and ids reached so far. The coroutine works on its own copies of the arguments, and
 * after each wait in the run it checks that the indexer still exists. Failures are logged and end
 * the run; they are not reported to the caller.
 */
#include "WorkflowEngine/WorkflowContextIndexer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

#include <QThread>
#include <cctype>
#include <cstring>

#include "Memory/MemoryServerConfig.h"
#include "Support/AtomicFile.h"
#include "Support/Log.h"
#include "Support/Paths.h"
#include "Support/Regex.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowScheduling.h"
#include "WorkflowEngine/WorkflowAsync.h"
#include "WorkflowEngine/WorkflowMemoryExchange.h"

namespace kestrune {

namespace {

constexpr const char* component = "WorkflowContextIndexer";

// One manager serves every download. It belongs to the thread of the first call and is never
// deleted, so it has no teardown at process exit.
QNetworkAccessManager& network() {
    static auto* manager = new QNetworkAccessManager;
    return *manager;
}

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// A pattern that does not compile leaves the text unchanged.
std::string replacePattern(const std::string& text, const std::string& pattern, const std::string& with) {
    auto regex = Regex::compile(pattern);
    if (!regex) return text;
    return regex->replaceAll(text, with);
}

// Every occurrence of `what`, compared without regard to ASCII letter case.
std::string replaceIgnoringCase(const std::string& text, const std::string& what, const std::string& with) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Near the end substr returns fewer bytes than `what` has, which the size check rejects.
        // `what` must not be empty: it would match everywhere without advancing i. Replacements go
        // straight to out and are not scanned again.
        if (startsWithIgnoringCase(text.substr(i, what.size()), what)) {
            out += with;
            i += what.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

WorkflowContextIndexer::WorkflowContextIndexer(QObject* parent) : QObject(parent) {}

void WorkflowContextIndexer::index(const std::string& nodeID, const WorkflowBoard& board, const std::string& project) {
    if (QThread::currentThread() != thread()) {
        // The call is queued to the indexer's thread, so the lambda copies its arguments; the
        // caller's references may be gone by the time it runs.
        QMetaObject::invokeMethod(this, [this, nodeID, board, project] { run(nodeID, board, project); });
        return;
    }
    run(nodeID, board, project);
}

QCoro::Task<> WorkflowContextIndexer::run(std::string nodeID, WorkflowBoard board, std::string project) {
    // The indexer can be destroyed while the coroutine is suspended. This pointer then reads null,
    // and the run stops before it touches a member such as memoryConfigURL.
    QPointer<WorkflowContextIndexer> self(this);
    const WorkflowNode* node = board.node(nodeID);
    if (!node || !node->context) {
        log::info(component, "no context on node " + nodeID);
        co_return;
    }
    WorkflowContextSource source = *node->context;
    auto loading = loadText(source.urlOrPath, project);
    Result<std::string, std::string> text = co_await loading;
    if (!self) co_return;
    if (!text) {
        log::info(component, text.error());
        co_return;
    }
    auto chunks = WorkflowScheduling::chunk(*text, WorkflowScheduling::defaultChunkSize, WorkflowScheduling::defaultMaxChunks);
    auto config = MemoryServerConfig::load(memoryConfigURL.value_or(MemoryServerConfig::defaultURL()));
    // A configuration whose server is not reachable is treated like a missing one.
    if (config && !config->isReachable(dates::now())) config.reset();
    // A source without text counts as fully indexed and clears the node's ids. This is decided
    // before the server check because nothing has to be stored.
    if (chunks.empty()) {
        persist(nodeID, board, project, 1.0, {});
        co_return;
    }
    if (!config) {
        // Nothing was stored: the node keeps the progress it had.
        log::info(component, "memory server unreachable; finishing without store");
        co_return;
    }
    std::vector<std::string> ids;
    const size_t n = chunks.size();
    // Counting from 1 lets k serve as both the title number and the share stored. With four chunks
    // the third is titled "[3/4]" and success records 3/4 = 0.75; if it fails, 2/4 = 0.5 is
    // recorded with the two ids gathered so far.
    for (size_t k = 1; k <= n; ++k) {
        std::string title = source.title + " [" + std::to_string(k) + "/" + std::to_string(n) + "]";
        auto storing = WorkflowMemoryExchange::storeChunk(*config, title, chunks[k - 1], project);
        std::optional<std::string> id = co_await storing;
        if (!self) co_return;
        if (!id) {
            log::info(component, "memory_store failed for chunk " + std::to_string(k) + "/" + std::to_string(n));
            persist(nodeID, board, project, double(k - 1) / double(n), ids);
            co_return;
        }
        ids.push_back(*id);
        // False means the store, board, node or its context is gone, so the remaining chunks are
        // not sent.
        if (!persist(nodeID, board, project, double(k) / double(n), ids)) co_return;
    }
}

bool WorkflowContextIndexer::persist(const std::string& nodeID, const WorkflowBoard& board, const std::string& project,
                                     double fraction, const std::vector<std::string>& memoryIDs) {
    auto store = WorkflowServices::shared().store;
    if (!store) return false;
    // The board is read afresh from the store because the one passed in dates from the start of
    // the run. Saving that one would undo edits made since; here only the two progress fields and
    // the update time change.
    for (auto stored : store->boards(project)) {
        if (stored.id != board.id) continue;
        for (auto& node : stored.nodes) {
            if (node.id != nodeID) continue;
            if (!node.context) return false;
            node.context->indexedFraction = fraction;
            node.context->memoryIDs = memoryIDs;
            stored.updatedAt = dates::now();
            store->save(stored, project);
            return true;
        }
        return false;
    }
    return false;
}

QCoro::Task<Result<std::string, std::string>> WorkflowContextIndexer::loadText(std::string urlOrPath, std::string project) {
    using Out = Result<std::string, std::string>;
    std::string address = unicode::trimmed(urlOrPath);
    std::string lower = unicode::lowercased(address);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
        QFuture<Out> reading = workflowasync::onWorker([address, project] { return readLocal(address, project); });
        Out local = co_await reading;
        co_return local;
    }
    QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) co_return Out(unexpected(std::string("bad URL: ") + address));
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent);
    request.setTransferTimeout(30'000);
    QNetworkReply* reply = network().get(request);
    co_await reply;
    // Deletion waits for the event loop, and nothing below suspends, so the reply can still be
    // read until this coroutine returns.
    reply->deleteLater();
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt also sets an error for answers such as 404. A missing status means no HTTP answer came at
    // all, so Qt's own message is used; otherwise the check below reports the code.
    if (reply->error() != QNetworkReply::NoError && !status.isValid())
        co_return Out(unexpected(reply->errorString().toStdString()));
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        co_return Out(unexpected("bad server response (HTTP " + std::to_string(status.toInt()) + ") from " + address));
    std::string body = capped(reply->readAll().toStdString());
    // The cap cuts at a byte and can split a multi-byte character, so the repair has to come after
    // it.
    std::string page = unicode::repairedUTF8(body);
    co_return Out(isYouTubeURL(address) ? youtubeSummary(page) : stripHTML(page));
}

Result<std::string, std::string> WorkflowContextIndexer::readLocal(const std::string& address, const std::string& project) {
    std::string path;
    if (address.rfind("file://", 0) == 0) {
        QUrl url(QString::fromStdString(address));
        if (url.isValid() && url.isLocalFile()) path = url.toLocalFile().toStdString();
    }
    // Plain paths arrive here, and so do file URLs that gave no local path. With project "/p",
    // "docs/a.md" becomes "/p/docs/a.md", while "~" is expanded first and so is not taken as
    // relative.
    if (path.empty()) path = paths::expandTilde(address);
    // A relative path names a file of the project, not of whatever folder the process runs in.
    if (!path.empty() && path.front() != '/') path = (std::filesystem::path(project) / path).string();
    // Devices, pipes and folders are not context: reading them could block or never end.
    auto bytes = files::readPart(path, 0, sizeCap);
    if (!bytes) return unexpected(bytes.error().message);
    return unicode::repairedUTF8(*bytes);
}

std::string WorkflowContextIndexer::capped(const std::string& bytes) {
    return bytes.size() > sizeCap ? bytes.substr(0, sizeCap) : bytes;
}

bool WorkflowContextIndexer::isYouTubeURL(const std::string& address) {
    QUrl url(QString::fromStdString(address));
    if (!url.isValid() || url.host().isEmpty()) return false;
    std::string host = url.host().toLower().toStdString();
    const std::string main = "youtube.com";
    // The leading dot is part of the comparison: "m.youtube.com" ends in ".youtube.com" and
    // passes, "notyoutube.com" does not.
    return host == "youtu.be" || host == main ||
           (host.size() > main.size() + 1 && host.compare(host.size() - main.size() - 1, main.size() + 1, "." + main) == 0);
}

std::optional<std::string> WorkflowContextIndexer::firstMatch(const std::string& text, const std::string& pattern) {
    auto regex = Regex::compile(pattern);
    if (!regex) return std::nullopt;
    auto match = regex->firstMatch(text);
    // Callers get the first capture group, so a pattern without one yields nothing even when it
    // matches.
    if (!match || match->groups.size() < 2 || !match->groups[1].matched) return std::nullopt;
    return match->groups[1].text;
}

std::string WorkflowContextIndexer::youtubeSummary(const std::string& page) {
    std::vector<std::string> parts;
    if (auto title = firstMatch(page, R"((?is)<title[^>]*>(.*?)</title>)")) {
        std::string t = unicode::trimmed(replacePattern(*title, R"(<[^>]+>)", ""));
        if (!t.empty()) parts.push_back(t);
    }
    // The attributes of a meta tag may come in either order, so the second pattern repeats the
    // search with content before name.
    auto description = firstMatch(page, R"((?is)<meta[^>]+name\s*=\s*["']description["'][^>]+content\s*=\s*["'](.*?)["'])");
    if (!description)
        description = firstMatch(page, R"((?is)<meta[^>]+content\s*=\s*["'](.*?)["'][^>]+name\s*=\s*["']description["'])");
    if (description) {
        std::string d = unicode::trimmed(replacePattern(*description, R"(\s+)", " "));
        if (!d.empty()) parts.push_back(d);
    }
    if (parts.empty()) return "";
    return parts.size() == 1 ? parts[0] : parts[0] + "\n\n" + parts[1];
}

std::string WorkflowContextIndexer::stripHTML(const std::string& page) {
    // Scripts and styles go first, contents included; the general tag pattern would remove only
    // their tags and leave the code as text. Each match becomes a space so that neighbouring words
    // do not run together.
    std::string text = replacePattern(page, R"((?is)<script[^>]*>[\s\S]*?</script>)", " ");
    text = replacePattern(text, R"((?is)<style[^>]*>[\s\S]*?</style>)", " ");
    text = replacePattern(text, R"((?is)<[^>]+>)", " ");
    const std::pair<const char*, const char*> references[] = {{"&nbsp;", " "}, {"&amp;", "&"},  {"&lt;", "<"},
                                                              {"&gt;", ">"},   {"&quot;", "\""}, {"&#39;", "'"},
                                                              {"&apos;", "'"}};
    // References are decoded after the tags are gone, so an escaped "&lt;b&gt;" survives as the
    // text "<b>". Whitespace is collapsed last to cover the spaces that "&nbsp;" leaves.
    for (const auto& [from, to] : references) text = replaceIgnoringCase(text, from, to);
    text = replacePattern(text, R"(\s+)", " ");
    return unicode::trimmed(text);
}

}  // namespace kestrune
