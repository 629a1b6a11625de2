#pragma once
// The realtime transport over a WebSocket, for one connection: `opened` at once, then the
// received messages as text, then at most one of `closed` (after a message had arrived) or
// `failed` (before any, or a failed send). Nothing after close().
#include <QObject>
#include <QPointer>
#include <vector>

#include "Voice/RealtimeTransport.h"

class QWebSocket;

namespace kestrune {

class WebSocketTransport : public QObject, public RealtimeTransport {
    Q_OBJECT
public:
    explicit WebSocketTransport(QObject* parent = nullptr);
    ~WebSocketTransport() override;

    void connect(const QUrl& url, const std::map<std::string, std::string>& headers) override;
    void send(const std::string& text) override;
    void close() override;

    bool isClosed() const { return closed_; }

private:
    void deliverOnce(const TransportEvent& event);
    void fail(const std::string& message);
    void cancelSocket();

    QPointer<QWebSocket> socket_;
    bool closed_ = false;
    bool gotMessage_ = false;
    bool open_ = false;
    std::vector<std::string> waiting_;  // sent before the handshake completed
};

}  // namespace kestrune
