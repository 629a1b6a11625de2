#pragma once
// Loads a context node's source (a web page, a video page's title and description, or a local
// file), cuts it into chunks and stores each in the memory server, recording the share stored
// and the memory ids on the node through the workflow store.
#include <QObject>
#include <filesystem>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "Support/Result.h"
#include "Workflow/WorkflowServices.h"

namespace kestrune {

class WorkflowContextIndexer : public QObject, public WorkflowContextIndexerAPI {
    Q_OBJECT
public:
    static constexpr size_t sizeCap = 200'000;
    static constexpr const char* userAgent = "Kestrune-WorkflowIndexer/1.0";

    explicit WorkflowContextIndexer(QObject* parent = nullptr);

    // Starts the indexing and returns at once.
    void index(const std::string& nodeID, const WorkflowBoard& board, const std::string& project) override;
    // The indexing itself; finishes when the node's progress is stored.
    QCoro::Task<> run(std::string nodeID, WorkflowBoard board, std::string project);

    // Tests: where the memory-server configuration is read from.
    std::optional<std::filesystem::path> memoryConfigURL;

    // Loading. Web addresses are downloaded; anything else is a local regular file, a relative
    // path taken inside the project folder.
    QCoro::Task<Result<std::string, std::string>> loadText(std::string urlOrPath, std::string project);
    static Result<std::string, std::string> readLocal(const std::string& address, const std::string& project);
    static std::string capped(const std::string& bytes);
    static bool isYouTubeURL(const std::string& address);
    static std::optional<std::string> firstMatch(const std::string& text, const std::string& pattern);
    static std::string youtubeSummary(const std::string& page);
    static std::string stripHTML(const std::string& page);

private:
    static bool persist(const std::string& nodeID, const WorkflowBoard& board, const std::string& project,
                        double fraction, const std::vector<std::string>& memoryIDs);
};

}  // namespace kestrune
