/*
 * Runs one table of before and after lists against three list models, checking both the final rows
 * and the signals sent on the way. Row adapters turn plain string pairs into each model's own row
 * type and back, so the test body never names a model's fields. For each case the fixture loads
 * the old rows, persistent indexes and signal spies are attached, and the new rows then replace
 * the old in a single call.
 */
#include <gtest/gtest.h>

#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/IdListModel.h"
#include "MainWindow/SidebarRowsModel.h"
#include "PaneArea/PaneAreaItemModel.h"

namespace kestrune {
namespace {

// Rows as (key, value) pairs, made into and read back from each model's own row type.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Left undefined on purpose: a model added to the type list without its own specialization fails
// to compile.
template <class Model>
struct Rows;

template <>
struct Rows<IdListModel> {
    static IdListModel::Row make(const std::string& key, const std::string& value) {
        // The last two fields are the same for every row, so two rows with one key can differ only
        // by name.
        return {QString::fromStdString(key), QString::fromStdString(value), "agent", false};
    }
    static std::pair<std::string, std::string> read(const IdListModel::Row& r) {
        return {r.id.toStdString(), r.name.toStdString()};
    }
};

template <>
struct Rows<SidebarRowsModel> {
    static SidebarRowsModel::Row make(const std::string& key, const std::string& value) {
        return {QString::fromStdString(key), QVariantMap{{"value", QString::fromStdString(value)}}};
    }
    static std::pair<std::string, std::string> read(const SidebarRowsModel::Row& r) {
        return {r.id.toStdString(), r.values.value("value").toString().toStdString()};
    }
};

template <>
struct Rows<PaneAreaItemModel> {
    static PaneAreaItemModel::Row make(const std::string& key, const std::string& value) {
        return {QString::fromStdString(key), QVariantMap{{"value", QString::fromStdString(value)}}};
    }
    // Must look up the same "value" entry that make() fills; the key field here is key, not id.
    static std::pair<std::string, std::string> read(const PaneAreaItemModel::Row& r) {
        return {r.key.toStdString(), r.values.value("value").toString().toStdString()};
    }
};

template <class Model>
class KeyedListModelTest : public ::testing::Test {
protected:
    Model model;

    void set(const Pairs& pairs) {
        std::vector<typename Model::Row> rows;
        for (const auto& [key, value] : pairs) rows.push_back(Rows<Model>::make(key, value));
        model.setRows(std::move(rows));
    }
    Pairs current() const {
        Pairs out;
        for (const auto& r : model.rows()) out.push_back(Rows<Model>::read(r));
        return out;
    }
};

using Models = ::testing::Types<IdListModel, SidebarRowsModel, PaneAreaItemModel>;
TYPED_TEST_SUITE(KeyedListModelTest, Models);

// Every replacement ends with exactly the new rows; a key that stays keeps its row (a view's
// delegate) through moves and changes, only gone keys are removed and only new ones inserted.
TYPED_TEST(KeyedListModelTest, ReplacingRowsKeepsTheRowsOfKeysThatStay) {
    struct Case {
        const char* name;
        Pairs before, after;
    };
    const std::vector<Case> cases = {
        {"fill an empty list", {}, {{"a", "1"}, {"b", "2"}}},
        {"empty a list", {{"a", "1"}, {"b", "2"}}, {}},
        {"reverse", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"c", "3"}, {"b", "2"}, {"a", "1"}}},
        {"remove one, move one", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"c", "3"}, {"a", "1"}}},
        {"insert between", {{"a", "1"}, {"c", "3"}}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"change in place", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "changed"}}},
        {"all at once", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"d", "4"}, {"c", "three"}, {"a", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One model serves all the cases, so this also replaces what the previous case left
        // behind.
        this->set(c.before);
        std::map<std::string, QPersistentModelIndex> kept;
        std::set<std::string> afterKeys;
        for (const auto& [key, value] : c.after) afterKeys.insert(key);
        // Taken while the old rows are in place: Qt moves a persistent index along with its row
        // and invalidates it on removal or a model reset.
        for (size_t i = 0; i < c.before.size(); ++i)
            if (afterKeys.count(c.before[i].first)) kept[c.before[i].first] = this->model.index(int(i));
        // The subtractions can't wrap, as keys are unique within a list and kept ones are in both.
        // "all at once" keeps a and c, giving gone 1 (b), added 1 (d) and changed 1 (c).
        size_t gone = c.before.size() - kept.size(), added = c.after.size() - kept.size(), changed = 0;
        for (const auto& [key, value] : c.after)
            for (const auto& [oldKey, oldValue] : c.before)
                if (key == oldKey && value != oldValue) ++changed;

        // Attached after the old rows are set, so that only the replacement is counted.
        QSignalSpy removed(&this->model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&this->model, &QAbstractItemModel::rowsInserted);
        QSignalSpy dataChanged(&this->model, &QAbstractItemModel::dataChanged);
        QSignalSpy countChanged(&this->model, &TypeParam::countChanged);
        this->set(c.after);

        EXPECT_EQ(this->current(), c.after);
        EXPECT_EQ(this->model.rowCount(), int(c.after.size()));
        // This counts signals, not rows: emptying a two-row list must send two removals, one per
        // row.
        EXPECT_EQ(size_t(removed.count()), gone);
        EXPECT_EQ(size_t(inserted.count()), added);
        EXPECT_EQ(size_t(dataChanged.count()), changed);
        // Follows the net size: "all at once" goes from 3 rows to 3 and expects none, while
        // filling an empty list with two rows expects one.
        EXPECT_EQ(countChanged.count(), c.before.size() == c.after.size() ? 0 : 1);
        for (size_t i = 0; i < c.after.size(); ++i) {
            auto it = kept.find(c.after[i].first);
            if (it == kept.end()) continue;
            EXPECT_TRUE(it->second.isValid()) << it->first;
            // In "reverse" the index taken for c at row 2 must now say row 0.
            EXPECT_EQ(it->second.row(), int(i)) << it->first;
        }
    }
}

}  // namespace
}  // namespace kestrune
