#pragma once
// Live token counts and costs per agent pane, read from the transcripts the agent programs keep
// of their own sessions. Every 10 s it reads what each live Claude, Codex or Kimi session appended
// since the last tick (on a worker thread, one read per pane at a time), prices it and publishes
// the result by pane id.
#include <QAbstractListModel>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Agents/AgentSessions.h"
#include "Agents/ClaudeUsageReader.h"
#include "Agents/CodexUsageReader.h"
#include "Agents/KimiUsageReader.h"
#include "Agents/Pricing.h"
#include "Agents/TokenUsage.h"
#include "Workspace/Cost.h"

namespace kestrune {

class SessionRegistry;

class UsageTracker : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY usageChanged)
public:
    struct Entry {
        TokenUsage usage;
        Cost cost;
        bool operator==(const Entry&) const = default;
    };
    // A reader is a value: its file, how far it has read and its totals.
    using Reader = std::variant<ClaudeUsageReader, CodexUsageReader, KimiUsageReader>;

    enum Role { PaneIDRole = Qt::UserRole + 1, TotalTokensRole, CompactTokensRole, DollarsRole, CostTextRole };

    static std::chrono::milliseconds defaultInterval() { return std::chrono::seconds(10); }

    UsageTracker(SessionRegistry& sessions, Pricing pricing, std::filesystem::path projectsRoot,
                 QObject* parent = nullptr);
    // Prices from the built-in table and the instance root's pricing.json.
    UsageTracker(SessionRegistry& sessions, std::filesystem::path projectsRoot, QObject* parent = nullptr);
    ~UsageTracker() override;

    const std::map<std::string, Entry>& byPane() const { return byPane_; }
    std::optional<Entry> usage(const std::string& paneID) const;
    // Summed per model over the panes (an id given twice counts twice), priced from the sum.
    Entry rollup(const std::vector<std::string>& paneIDs) const;
    // Reads one pane synchronously and publishes it before returning.
    void refreshPaneNow(const std::string& paneID);
    void refresh();
    bool isInFlight(const std::string& paneID) const { return inFlight_.count(paneID) > 0; }
    bool hasReader(const std::string& paneID) const { return readers_.count(paneID) > 0; }
    const Pricing& pricing() const { return pricing_; }

    // Text for a view: "$1.23" or the compact token count, empty without an entry.
    Q_INVOKABLE QString costText(const QString& paneID) const;
    Q_INVOKABLE QString tokensText(const QString& paneID) const;

    int count() const { return int(byPane_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    // byPane was assigned (every tick, as observers of the tracker expect).
    void usageChanged();

private:
    static bool qualifies(const AgentSessionRecord& record);
    void refreshPane(const AgentSessionRecord& record);
    std::optional<Reader> makeReader(const AgentSessionRecord& record) const;
    void publish(std::map<std::string, Entry> next);

    SessionRegistry& sessions_;
    Pricing pricing_;
    std::filesystem::path projectsRoot_;
    std::map<std::string, Entry> byPane_;
    std::vector<std::string> rowIDs_;
    std::optional<Reader> readerFor(const AgentSessionRecord& record);
    std::map<std::string, Reader> readers_;
    // The session each pane's reader reads: a pane that goes on in another session (a /clear, a
    // resume of another) is read afresh from that one, as a new start would read it.
    std::map<std::string, std::string> readerSessions_;
    std::set<std::string> inFlight_;
    QTimer timer_;
    QThreadPool pool_;
};

}  // namespace kestrune
