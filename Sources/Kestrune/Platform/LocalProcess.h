#pragma once
// A child process on a pseudo-terminal of its own, read on the GUI loop: the terminal's
// local-process facility, used where no daemon is wanted.
#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace kestrune {

class LocalProcess : public QObject {
    Q_OBJECT
public:
    explicit LocalProcess(QObject* parent = nullptr);
    ~LocalProcess() override;

    std::function<void(std::string_view bytes)> onData;
    // The exit code; nothing when the child ended by a signal.
    std::function<void(std::optional<int32_t> exitCode)> onTerminated;
    int rows = 24;
    int cols = 80;

    // `environment`: "NAME=value" entries, the child's whole environment.
    bool start(const std::string& executable, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment);
    void send(std::string_view bytes);
    bool isRunning() const { return pid_ > 0; }

private:
    void readAvailable();
    void reap();

    pid_t pid_ = -1;
    int master_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* reaper_ = nullptr;
};

}  // namespace kestrune
