// An FTS5 ranking function for the memory server: bm25 as FTS5's own computes it, except that
// the number of rows holding each word is kept between searches. FTS5 counts those rows afresh
// for every search by walking the word's whole index, which for common words is most of a
// search's time. A count is used again until the table has changed by more than a hundredth
// of its rows (so a table under a hundred rows is counted afresh at every change): the weights
// then move by less than a search could tell apart.
//
//   kestrune_bm25(entries_fts, 'word word ...', weight of column 0, weight of column 1, ...)
//
// The words name the query's first phrases in order; later phrases (the filters) score nothing.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct Count {
    sqlite3_int64 hits = 0;
    sqlite3_int64 rows = 0;
    sqlite3_int64 changes = 0;
};

// One per connection: the counts are of its database.
struct Counts {
    sqlite3* db = nullptr;
    std::unordered_map<std::string, Count> byWord;
};

constexpr size_t maxWords = 4096;
constexpr double k1 = 1.2;
constexpr double b = 0.75;

// What one search's rows share: each word's weight and the average row length.
struct Query {
    std::vector<double> idf;
    double averageLength = 1;
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* hits) {
    ++*static_cast<sqlite3_int64*>(hits);
    return SQLITE_OK;
}

bool fresh(const Count& c, sqlite3_int64 rows, sqlite3_int64 changes) {
    const sqlite3_int64 slack = rows / 100;
    return std::llabs(rows - c.rows) <= slack && changes - c.changes <= slack;
}

Query* prepare(const Fts5ExtensionApi* api, Fts5Context* fts, Counts* counts, std::string_view words, int& rc) {
    auto query = std::make_unique<Query>();
    sqlite3_int64 rows = 0, tokens = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return nullptr;
    query->averageLength = rows > 0 ? double(tokens) / double(rows) : 1;
    if (query->averageLength <= 0) query->averageLength = 1;
    const sqlite3_int64 changes = sqlite3_total_changes64(counts->db);
    const int phrases = api->xPhraseCount(fts);
    size_t at = 0;
    for (int i = 0; i < phrases && at < words.size(); ++i) {
        size_t end = words.find(' ', at);
        if (end == std::string_view::npos) end = words.size();
        std::string word(words.substr(at, end - at));
        at = end + 1;
        auto found = counts->byWord.find(word);
        sqlite3_int64 hits = 0;
        if (found != counts->byWord.end() && fresh(found->second, rows, changes)) {
            hits = found->second.hits;
        } else {
            rc = api->xQueryPhrase(fts, i, &hits, countRow);
            if (rc != SQLITE_OK) return nullptr;
            if (counts->byWord.size() >= maxWords) counts->byWord.clear();
            counts->byWord[word] = Count{hits, rows, changes};
        }
        double idf = std::log((double(rows) - double(hits) + 0.5) / (double(hits) + 0.5));
        if (idf <= 0.0) idf = 1e-6;
        query->idf.push_back(idf);
    }
    // The search owns it from here, and frees it if it cannot keep it.
    Query* kept = query.release();
    rc = api->xSetAuxdata(fts, kept, [](void* p) { delete static_cast<Query*>(p); });
    return rc == SQLITE_OK ? kept : nullptr;
}

void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_error(context, "kestrune_bm25: the first argument is the query's words", -1);
        return;
    }
    auto* counts = static_cast<Counts*>(api->xUserData(fts));
    int rc = SQLITE_OK;
    auto* query = static_cast<Query*>(api->xGetAuxdata(fts, 0));
    if (!query) {
        const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        try {
            query = prepare(api, fts, counts, text ? std::string_view(text) : std::string_view(), rc);
        } catch (const std::bad_alloc&) {
            rc = SQLITE_NOMEM;
            query = nullptr;
        }
        if (!query) {
            sqlite3_result_error_code(context, rc == SQLITE_OK ? SQLITE_ERROR : rc);
            return;
        }
    }
    std::vector<double> frequency;
    try {
        frequency.assign(query->idf.size(), 0.0);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
        return;
    }
    int instances = 0;
    rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc != SQLITE_OK || phrase < 0 || size_t(phrase) >= frequency.size()) continue;
        frequency[size_t(phrase)] += column + 1 < argc ? sqlite3_value_double(argv[column + 1]) : 1.0;
    }
    int length = 0;
    if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &length);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    const double norm = k1 * (1 - b + b * double(length) / query->averageLength);
    double score = 0;
    for (size_t i = 0; i < frequency.size(); ++i)
        score += query->idf[i] * (frequency[i] * (k1 + 1)) / (frequency[i] + norm);
    sqlite3_result_double(context, -score);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(sqlite3* db, char** error,
                                                                            const sqlite3_api_routines* routines) {
    SQLITE_EXTENSION_INIT2(routines);
    fts5_api* fts = nullptr;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, &fts, "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
        rc = sqlite3_finalize(statement);
    }
    if (rc != SQLITE_OK || !fts || fts->iVersion < 2) {
        *error = sqlite3_mprintf("kestrune_bm25 needs FTS5");
        return rc == SQLITE_OK ? SQLITE_ERROR : rc;
    }
    auto* counts = new (std::nothrow) Counts{db, {}};
    if (!counts) return SQLITE_NOMEM;
    return fts->xCreateFunction(fts, "kestrune_bm25", counts, rank, [](void* p) { delete static_cast<Counts*>(p); });
}
