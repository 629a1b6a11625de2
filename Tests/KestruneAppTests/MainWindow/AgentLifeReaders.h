#pragma once
// What every reader tells of an agent pane, wherever it is: its header, tab dot, the workspace
// row's summary and count, its attention row, `status`, `list --json`, the MCP `waitIdle` and
// the merge gate, for the tables of what last happened to a pane against where it is.
#include <gtest/gtest.h>

#include <QJSValue>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../Shell/QuickTestItems.h"
#include "../Shell/ShellTestApp.h"
#include "TestSupport.h"
#include "CommandLineRun.h"
#include "MainWindow/SpaceRowValues.h"
#include "MainWindow/WindowModel.h"
#include "Review/MergeGate.h"
#include "Support/JSON.h"

namespace kestrune::testing::life {

using S = AgentPane::Status;

// One pane as the last run left it: where it is, what it read, whether it had a row.
struct Place {
    std::string name, paneID, spaceID, tabID;
    S status = S::idle;
    bool listed = false;
};
// The places a first run in a process of its own left, one a line, for the new start.
inline std::string encodePlaces(const std::vector<Place>& places) {
    std::string out;
    for (const auto& p : places)
        out += p.name + "\t" + p.paneID + "\t" + p.spaceID + "\t" + p.tabID + "\t" + std::string(wireName(p.status)) + "\t" +
               (p.listed ? "1" : "0") + "\n";
    return out;
}
inline std::vector<Place> decodePlaces(const std::string& text) {
    std::vector<Place> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Place p;
        std::string status, listed;
        std::getline(fields, p.name, '\t');
        std::getline(fields, p.paneID, '\t');
        std::getline(fields, p.spaceID, '\t');
        std::getline(fields, p.tabID, '\t');
        std::getline(fields, status, '\t');
        std::getline(fields, listed);
        p.listed = listed == "1";
        EXPECT_TRUE(fromJSON(Json(status), p.status, JsonPath())) << status;
        out.push_back(p);
    }
    return out;
}

// Reading what the window shows of any pane, wherever it is.
class LifeViews {
protected:
    virtual ~LifeViews() = default;
    virtual WindowModel& model() const = 0;
    virtual QQuickView& quick() const = 0;

    static QVariantMap rowOf(QQuickItem* item) {
        QVariant value = item ? item->property("row") : QVariant();
        if (value.metaType() == QMetaType::fromType<QJSValue>()) value = value.value<QJSValue>().toVariant();
        return value.toMap();
    }
    std::optional<std::string> rosterOf(const std::string& paneID) const {
        QQuickItem* row = testing::findItem(quick().rootObject(), QString::fromStdString("AttentionRosterRow:" + paneID));
        if (!row) return std::nullopt;
        return rowOf(row).value("status").toString().toStdString();
    }
    // The tab's pill, when its workspace is the one selected.
    std::string pillOf(const std::string& tabID) const {
        QQuickItem* pill = testing::findItem(quick().rootObject(), QString::fromStdString("TabPill_" + tabID));
        return pill ? pill->property("status").toString().toStdString() : "(no pill)";
    }
    // The workspace row's summary and agent count.
    std::pair<std::string, std::string> sidebarOf(const std::string& spaceID) const {
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* at) -> QQuickItem* {
            if (at->objectName() == "SpaceRow" && rowOf(at).value("id").toString().toStdString() == spaceID) return at;
            for (QQuickItem* child : at->childItems())
                if (QQuickItem* hit = find(child)) return hit;
            return nullptr;
        };
        QVariantMap row = rowOf(find(quick().rootObject()));
        return {row.value("summary", "(no row)").toString().toStdString(), row.value("countLabel").toString().toStdString()};
    }
    std::string headerOf(const std::string& paneID) const {
        std::vector<QQuickItem*> views;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == "AgentPaneView" && item->isVisible()) views.push_back(item);
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(quick().rootObject());
        for (QQuickItem* pane : views) {
            QObject* controller = pane->property("controller").value<QObject*>();
            if (controller && controller->property("paneID").toString().toStdString() == paneID)
                if (QQuickItem* badge = testing::findItem(pane, "StatusBadge")) return badge->property("status").toString().toStdString();
        }
        return "(not shown)";
    }

    // What every reader tells of each place, against what its program does: `word` for scripts,
    // `shown` for the window, and whether it has an attention row.
    struct Wanted {
        std::string word;
        S shown = S::idle;
        bool listed = false;
        bool rowSeen = false;  // the user looked at it: its row is theirs to have seen
        // What the window shows of it: a stopped program reads so, whatever it last read.
        std::string looks() const { return word == "stopped" ? word : std::string(wireName(shown)); }
    };
    void expectPlaces(const std::vector<Place>& places, const std::map<std::string, Wanted>& wanted, const char* when) {
        using J = nlohmann::json;
        SCOPED_TRACE(when);
        QCoreApplication::sendPostedEvents(&model(), QEvent::MetaCall);
        auto listed = [] {
            std::map<std::string, std::string> out;
            auto json = parseJSON(testing::commandLine({"list", "--json"}));
            if (json)
                for (const auto& s : (*json)["workspaces"])
                    for (const auto& t : s["tabs"])
                        for (const auto& p : t["panes"]) out[p["id"]] = p.value("status", "");
            return out;
        }();
        // One wait for each place: those not at work answer at once.
        std::vector<std::pair<std::string, nlohmann::json>> waits;
        for (const auto& p : places) waits.push_back({"kestrune_wait_idle", {{"paneID", p.paneID}, {"timeoutSeconds", 1}}});
        const std::vector<std::string> waited = mcp(waits);
        std::map<std::string, std::vector<S>> told, working;
        std::map<std::string, int> stopped;
        for (size_t i = 0; i < places.size(); ++i) {
            const Place& p = places[i];
            const Wanted& w = wanted.at(p.paneID);
            SCOPED_TRACE(p.name);
            EXPECT_EQ(wireName(model().state().findPane(p.paneID)->status), wireName(w.shown));
            EXPECT_EQ(testing::commandLine({"status", QString::fromStdString(p.paneID)}), w.word);
            EXPECT_EQ(listed[p.paneID], w.word);
            EXPECT_EQ(J::parse(waited[i], nullptr, false).value("status", ""), w.word) << waited[i];
            if (w.rowSeen && w.listed) {
                if (auto row = rosterOf(p.paneID)) { EXPECT_EQ(*row, wireName(w.shown)); }
            } else if (w.listed)
                EXPECT_TRUE(pumpUntil([&] { return rosterOf(p.paneID) == std::string(wireName(w.shown)); }))
                    << rosterOf(p.paneID).value_or("(no row)");
            else
                EXPECT_FALSE(rosterOf(p.paneID)) << *rosterOf(p.paneID);
            if (model().state().selectedSpaceID == p.spaceID) {
                EXPECT_TRUE(pumpUntil([&] { return pillOf(p.tabID) == w.looks(); })) << pillOf(p.tabID);
            }
            const std::string header = headerOf(p.paneID);
            if (header != "(not shown)") { EXPECT_EQ(header, w.looks()); }
            if (w.word == "stopped") ++stopped[p.spaceID];
            else told[p.spaceID].push_back(w.shown);
            if (w.word != "stopped" && w.word != "exited") working[p.spaceID].push_back(w.shown);
        }
        std::set<std::string> spaces;
        for (const auto& p : places) spaces.insert(p.spaceID);
        for (const auto& space : spaces) {
            const auto expected =
                std::pair{SpaceRowValues::statusSummary(told[space], stopped[space]), SpaceRowValues::agentCountLabel(working[space], 0)};
            EXPECT_TRUE(pumpUntil([&] { return sidebarOf(space) == expected; }))
                << sidebarOf(space).first << " / " << sidebarOf(space).second << ", wanted " << expected.first << " / "
                << expected.second;
        }
        // Nothing works in the checkout that does not.
        const bool anyAtWork = std::any_of(places.begin(), places.end(), [&](const Place& p) {
            return p.spaceID == places[0].spaceID && wanted.at(p.paneID).word == "running";
        });
        EXPECT_EQ(bool(MergeGate::requireIdleCheckout(*model().state().space(places[0].spaceID))), !anyAtWork);
    }
    std::vector<std::string> mcp(const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
        using J = nlohmann::json;
        std::string session = J{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                                {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", J::object()},
                                            {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}}.dump() + "\n" +
                              J{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump() + "\n";
        for (size_t i = 0; i < calls.size(); ++i)
            session += J{{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", "tools/call"},
                         {"params", {{"name", calls[i].first}, {"arguments", calls[i].second}}}}.dump() + "\n";
        QProcess p;
        p.start(QString::fromStdString((testing::binDir() / "kestrune-mcp").string()), {});
        p.write(QByteArray::fromStdString(session));
        p.closeWriteChannel();
        std::vector<std::string> texts(calls.size(), "(no reply)");
        if (!pumpUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(120))) return texts;
        std::istringstream lines(p.readAllStandardOutput().toStdString());
        for (std::string line; std::getline(lines, line);) {
            const J reply = J::parse(line, nullptr, false);
            if (!reply.is_object() || !reply.contains("id") || !reply["id"].is_number()) continue;
            const size_t id = reply["id"].get<size_t>();
            if (id < 1 || id > calls.size()) continue;
            // The tool's answer is the text of its first content item.
            const J text = reply.value("result", J::object()).value("content", J::array());
            texts[id - 1] = text.empty() ? reply.dump() : text[0].value("text", reply.dump());
        }
        return texts;
    }
};

}  // namespace kestrune::testing::life
