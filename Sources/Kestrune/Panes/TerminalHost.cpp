#include "Panes/TerminalHost.h"

#include "Panes/PaneTerminalView.h"
#include "Platform/QtScheduler.h"

namespace kestrune {

TerminalHost::TerminalHost(QString paneID, QObject* parent)
    : QObject(parent), paneID_(std::move(paneID)), terminalView_(std::make_unique<PaneTerminalView>()) {
    terminalView_->resize(640, 400);
    terminalView_->setHost(this);
}

TerminalHost::~TerminalHost() = default;

void TerminalHost::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    Q_EMIT titleChanged();
}

void TerminalHost::setStatus(Status status) {
    if (status == status_) return;
    status_ = status;
    Q_EMIT statusChanged();
}

void TerminalHost::write(std::string bytes) {
    if (connection_.write && !bytes.empty()) connection_.write(std::move(bytes));
}

void TerminalHost::viewResized(int cols, int rows) {
    if (connection_.resize) connection_.resize(cols, rows);
}

void TerminalHost::feedFromDaemon(const std::string& bytes) { terminalView_->feed(bytes); }

TerminalFeedPump& TerminalHost::feedPump() {
    if (!feedPump_) {
        QPointer<TerminalHost> self(this);
        feedPump_ = std::make_unique<TerminalFeedPump>(QtScheduler::shared(), [self](std::string bytes) {
            if (self) self->feedFromDaemon(bytes);
        });
    }
    return *feedPump_;
}

std::string TerminalHost::readScreen(int lines) const {
    auto screen = terminalView_->emulator().screenLines();
    while (!screen.empty() && screen.back().empty()) screen.pop_back();
    size_t count = lines < 0 ? 0 : static_cast<size_t>(lines);
    size_t from = screen.size() > count ? screen.size() - count : 0;
    std::string out;
    for (size_t i = from; i < screen.size(); ++i) {
        if (i != from) out.push_back('\n');
        out += screen[i];
    }
    return out;
}

void TerminalHost::teardown() {
    if (feedPump_) feedPump_->clear();
    if (connection_.teardown) connection_.teardown();
    connection_ = {};
    tornDown_ = true;
    setStatus(Status::idle());
}

}  // namespace kestrune
