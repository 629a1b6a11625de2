#pragma once
// Git checkpoints of finished agent turns, taken off the GUI thread. Two captures in one
// repository never run at once (they would race on its refs and object files); captures in
// different repositories do, and neither do a capture and a removal in one repository, whichever
// queue started them. The queue waits for its work when it goes.
#include <QObject>
#include <QThreadPool>
#include <functional>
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
    // Starts removing every checkpoint of a pane and returns at once.
    void removeAll(const std::string& paneID, const std::string& cwd);
    // Blocks until every started capture has ended (tests, and the destructor).
    void waitForDone();

    // The key captures are serialised by: the repository's common git folder (shared by all its
    // work trees), else the folder itself.
    static std::string repositoryKey(const std::string& cwd);

private:
    static std::shared_ptr<std::mutex> lockFor(const std::string& key);
    void serially(const std::string& cwd, std::function<void()> work);

    Capture capture_;
    QThreadPool pool_;
};

}  // namespace kestrune
