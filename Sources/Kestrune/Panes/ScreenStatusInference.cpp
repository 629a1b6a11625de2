#include "Panes/ScreenStatusInference.h"

#include <QGuiApplication>
#include <dirent.h>

#include <fstream>
#include <sstream>

#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/TerminalHost.h"

namespace kestrune {

namespace {

std::string lastComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct ProcessEntry {
    int32_t parent = 0;
    std::vector<std::string> argv;
    std::string exe;
};

std::map<int32_t, ProcessEntry> readProcessTable() {
    std::map<int32_t, ProcessEntry> table;
    DIR* dir = ::opendir("/proc");
    if (!dir) return table;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        std::string base = std::string("/proc/") + e->d_name;
        std::ifstream statFile(base + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // The command name sits in parentheses and may hold spaces: the parent follows the last ')'.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        ProcessEntry entry;
        rest >> state >> entry.parent;
        std::ifstream cmdFile(base + "/cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(cmdFile)), std::istreambuf_iterator<char>());
        size_t start = 0;
        while (start < cmd.size()) {
            size_t nul = cmd.find('\0', start);
            if (nul == std::string::npos) nul = cmd.size();
            entry.argv.push_back(cmd.substr(start, nul - start));
            start = nul + 1;
        }
        char link[4096];
        ssize_t n = ::readlink((base + "/exe").c_str(), link, sizeof link - 1);
        if (n > 0) entry.exe.assign(link, size_t(n));
        table.emplace(int32_t(pid), std::move(entry));
    }
    ::closedir(dir);
    return table;
}

}  // namespace

std::set<std::string> ScreenStatusInference::descendantCommandBasenames(int32_t pid, int maxDepth) {
    std::set<std::string> names;
    if (pid <= 0) return names;
    auto table = readProcessTable();
    std::map<int32_t, std::vector<int32_t>> children;
    for (const auto& [p, e] : table) children[e.parent].push_back(p);
    std::vector<int32_t> level{pid};
    for (int depth = 0; depth < maxDepth && !level.empty(); ++depth) {
        std::vector<int32_t> next;
        for (int32_t parent : level)
            for (int32_t child : children[parent]) {
                const auto& e = table[child];
                if (!e.exe.empty()) names.insert(lastComponent(e.exe));
                for (const auto& arg : e.argv)
                    if (!arg.empty()) names.insert(lastComponent(arg));
                next.push_back(child);
            }
        level = std::move(next);
    }
    return names;
}

std::function<TerminalHost*(const std::string&)>& ScreenStatusInference::hostLookup() {
    static std::function<TerminalHost*(const std::string&)> lookup = [](const std::string&) -> TerminalHost* {
        return nullptr;
    };
    return lookup;
}

ScreenStatusInference& ScreenStatusInference::shared() {
    static auto* inference = new ScreenStatusInference(AgentDetectionCatalog::loadDefault());
    return *inference;
}

ScreenStatusInference::ScreenStatusInference(AgentDetectionCatalog catalog, QObject* parent)
    : QObject(parent), catalog_(std::move(catalog)) {
    pool_.setMaxThreadCount(1);
    panePIDs = [] {
        std::vector<PanePID> out;
        auto hello = PTYDaemonSupervisor::shared().client()->hello();
        if (!hello) return out;
        for (const auto& p : hello->panes)
            if (p.running) out.push_back({p.paneID, p.pid});
        return out;
    };
    commandBasenames = [](int32_t pid) { return descendantCommandBasenames(pid, 6); };
    screenTail = [](const std::string& paneID) -> std::optional<std::string> {
        TerminalHost* host = hostLookup()(paneID);
        if (!host || !host->status().isRunning()) return std::nullopt;
        return host->readScreen(screenLines);
    };
    isHookCovered = [](const std::string& paneID) {
        return AgentStatusCenter::shared().hookCoveredPanes().count(paneID) > 0;
    };
    emit = [](const std::string& paneID, AgentPane::Status status) {
        auto& center = AgentStatusCenter::shared();
        if (center.hookCoveredPanes().count(paneID)) return;
        if (center.onStatus) center.onStatus(paneID, status);
    };
    isActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    connect(&timer_, &QTimer::timeout, this, &ScreenStatusInference::tick);
}

ScreenStatusInference::~ScreenStatusInference() {
    timer_.stop();
    pool_.waitForDone();
}

void ScreenStatusInference::start() {
    if (timer_.isActive()) return;
    timer_.start(interval);
}

void ScreenStatusInference::tick() {
    if (!isActive()) {
        if (++inactiveSkips_ < inactiveTickDivisor) return;
    }
    inactiveSkips_ = 0;
    if (pollInFlight_) return;
    pollInFlight_ = true;
    auto listPanes = panePIDs;
    auto basenamesOf = commandBasenames;
    std::set<std::string> known;
    for (const auto& [id, c] : classifiers_) known.insert(id);
    pool_.start([this, listPanes, basenamesOf, known] {
        std::vector<PanePID> panes = listPanes();
        std::map<std::string, std::set<std::string>> basenames;
        for (const auto& p : panes)
            if (!known.count(p.paneID)) basenames[p.paneID] = basenamesOf(p.pid);
        QMetaObject::invokeMethod(this, [this, panes = std::move(panes), basenames = std::move(basenames)] {
            pollInFlight_ = false;
            classify(panes, basenames);
        }, Qt::QueuedConnection);
    });
}

void ScreenStatusInference::poll() {
    std::vector<PanePID> panes = panePIDs();
    std::map<std::string, std::set<std::string>> basenames;
    for (const auto& p : panes)
        if (!classifiers_.count(p.paneID)) basenames[p.paneID] = commandBasenames(p.pid);
    classify(panes, basenames);
}

void ScreenStatusInference::classify(const std::vector<PanePID>& panes,
                                     const std::map<std::string, std::set<std::string>>& basenames) {
    std::set<std::string> listed;
    for (const auto& p : panes) listed.insert(p.paneID);
    for (auto it = classifiers_.begin(); it != classifiers_.end();) {
        if (listed.count(it->first)) {
            ++it;
            continue;
        }
        std::string id = it->first;
        recognizedRules_.erase(id);
        debouncers_.erase(id);
        it = classifiers_.erase(it);
        Q_EMIT recognitionChanged(QString::fromStdString(id));
    }
    for (const auto& p : panes) {
        const std::string& id = p.paneID;
        if (isHookCovered(id)) continue;
        auto found = classifiers_.find(id);
        if (found == classifiers_.end()) {
            auto names = basenames.find(id);
            if (names == basenames.end() || names->second.empty()) continue;
            std::optional<AgentDetectionRule> rule = catalog_.rule(names->second);
            if (!rule) continue;
            recognizedRules_[id] = *rule;
            found = classifiers_.emplace(id, std::make_unique<AgentScreenClassifier>(*rule)).first;
            debouncers_.try_emplace(id);
            Q_EMIT recognitionChanged(QString::fromStdString(id));
        }
        std::optional<std::string> screen = screenTail(id);
        if (!screen) continue;
        std::optional<AgentPane::Status> reading;
        if (auto state = found->second->classify(*screen)) reading = status(*state);
        auto& debouncer = debouncers_.try_emplace(id).first->second;
        if (auto out = debouncer.observe(reading)) emit(id, *out);
    }
    Q_EMIT pollFinished();
}

void ScreenStatusInference::relatch(const std::string& paneID, AgentPane::Status status) {
    auto it = debouncers_.find(paneID);
    if (it == debouncers_.end()) return;
    it->second = InferenceDebouncer(status);
}

std::optional<std::string> ScreenStatusInference::inferredAgentName(const std::string& paneID) const {
    if (isHookCovered(paneID)) return std::nullopt;
    auto it = recognizedRules_.find(paneID);
    if (it == recognizedRules_.end()) return std::nullopt;
    return it->second.displayName;
}

std::set<std::string> ScreenStatusInference::recognizedPanes() const {
    std::set<std::string> out;
    for (const auto& [id, c] : classifiers_) out.insert(id);
    return out;
}

}  // namespace kestrune
