#pragma once
// The application's side of one terminal pane: it owns the pane's terminal view for its whole
// life, publishes the process state and window title, and carries input and size changes towards
// the pane's process. Output arrives through the feed pump.
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Panes/TerminalFeedPump.h"

namespace kestrune {

class PaneTerminalView;
class DaemonPTYClient;

class TerminalHost : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { exited, idle, running } kind = Kind::idle;
        std::optional<int32_t> exitCode;  // for exited; nothing when unknown
        static Status idle() { return {}; }
        static Status running() { return {Kind::running, std::nullopt}; }
        static Status exited(std::optional<int32_t> code) { return {Kind::exited, code}; }
        bool operator==(const Status&) const = default;
    };

    explicit TerminalHost(QString paneID, QObject* parent = nullptr);
    ~TerminalHost() override;

    const QString& paneID() const { return paneID_; }
    PaneTerminalView* terminalView() const { return terminalView_.get(); }
    Status status() const { return status_; }
    const QString& title() const { return title_; }
    void setTitle(const QString& title);
    void setStatus(Status status);

    DaemonPTYClient* remoteClient() const { return remoteClient_; }
    void setRemoteClient(DaemonPTYClient* client) { remoteClient_ = client; }

    // Where input bytes and size changes go: the daemon connection of the pane's process.
    struct Connection {
        std::function<void(std::string bytes)> write;
        std::function<void(int cols, int rows)> resize;
        std::function<void()> teardown;
    };
    void setConnection(Connection connection) { connection_ = std::move(connection); }

    void write(std::string bytes);
    void viewResized(int cols, int rows);
    // Output of the pane's process, on the GUI thread.
    void feedFromDaemon(const std::string& bytes);
    // The pump that brings output from a reader thread; created on first use.
    TerminalFeedPump& feedPump();
    // The last `lines` rows of the visible screen above its trailing blank rows, joined by "\n".
    std::string readScreen(int lines) const;
    // Closes the stream and tells the daemon to forget the pane.
    void teardown();
    bool isTornDown() const { return tornDown_; }

Q_SIGNALS:
    void statusChanged();
    void titleChanged();

private:
    QString paneID_;
    std::unique_ptr<PaneTerminalView> terminalView_;
    Status status_;
    QString title_;
    DaemonPTYClient* remoteClient_ = nullptr;
    Connection connection_;
    std::unique_ptr<TerminalFeedPump> feedPump_;
    bool tornDown_ = false;
};

}  // namespace kestrune
