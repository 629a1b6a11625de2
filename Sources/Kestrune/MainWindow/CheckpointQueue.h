#pragma once
// Git checkpoints of finished agent turns, taken off the GUI thread. Two captures in one
// repository never run at once (they would race on its refs and object files); captures in
// different repositories do. The queue waits for its captures when it goes.
#include <QObject>
#include <QThreadPool>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestrune {

class CheckpointQueue : public QObject {
    Q_OBJECT
public:
    using Capture = std::function<void(const std::string& paneID, const std::string& name, const std::string& cwd)>;
    // The default capture writes a checkpoint with GitCheckpoint and drops its result.
    explicit CheckpointQueue(Capture capture = {}, QObject* parent = nullptr);
    ~CheckpointQueue() override;

    // Starts a capture and returns at once.
    void capture(const std::string& paneID, const std::string& name, const std::string& cwd);
    // Blocks until every started capture has ended (tests, and the destructor).
    void waitForDone();

    // The key captures are serialised by: the repository's common git folder (shared by all its
    // work trees), else the folder itself.
    static std::string repositoryKey(const std::string& cwd);

private:
    std::shared_ptr<std::mutex> lockFor(const std::string& key);

    Capture capture_;
    QThreadPool pool_;
    std::mutex locksLock_;
    std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace kestrune
