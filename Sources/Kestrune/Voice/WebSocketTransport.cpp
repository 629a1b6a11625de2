/*
 * Carries text over one WebSocket and reports its life through onEvent. connect creates the socket
 * and wires its signals; send holds text in waiting_ until the handshake is done, then writes
 * directly. Every ending sets closed_, which silences all later signals and calls, and gotMessage_
 * decides whether an ending from the socket's side counts as closed or failed.
 */
#include "Voice/WebSocketTransport.h"

#include <QNetworkRequest>
#include <QWebSocket>

namespace kestrune {

WebSocketTransport::WebSocketTransport(QObject* parent) : QObject(parent) {}

WebSocketTransport::~WebSocketTransport() {
    closed_ = true;
    cancelSocket();
}

void WebSocketTransport::connect(const QUrl& url, const std::map<std::string, std::string>& headers) {
    if (closed_ || socket_) return;
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    for (const auto& [name, value] : headers) request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    QWebSocket* s = socket_;
    QObject::connect(s, &QWebSocket::connected, this, [this] {
        if (closed_) return;
        open_ = true;
        // Taken out of the member before sending; open_ is already true, so send writes each text
        // instead of queueing it again.
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (const auto& text : waiting) send(text);
    });
    QObject::connect(s, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
        if (closed_) return;
        gotMessage_ = true;
        if (onEvent) onEvent({TransportEvent::Kind::text, message.toStdString()});
    });
    QObject::connect(s, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& message) {
        if (closed_) return;
        gotMessage_ = true;
        // Binary frames are read as UTF-8 and handed on as text, so the receiver sees one kind of
        // message.
        if (onEvent) onEvent({TransportEvent::Kind::text, QString::fromUtf8(message).toStdString()});
    });
    // One broken connection can raise both error and disconnected; deliverOnce lets only the first
    // through.
    QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, s](QAbstractSocket::SocketError) {
        if (closed_) return;
        if (gotMessage_) deliverOnce({TransportEvent::Kind::closed, {}});
        else fail(s->errorString().toStdString());
    });
    QObject::connect(s, &QWebSocket::disconnected, this, [this, s] {
        if (closed_) return;
        if (gotMessage_) deliverOnce({TransportEvent::Kind::closed, {}});
        else fail(s->errorString().isEmpty() ? "the server closed the connection" : s->errorString().toStdString());
    });
    if (onEvent) onEvent({TransportEvent::Kind::opened, {}});
    // The handler of opened may call close(), which drops the socket; s itself stays valid until
    // its deferred deletion, but must not be opened then.
    if (!closed_) s->open(request);
}

void WebSocketTransport::send(const std::string& text) {
    if (closed_ || !socket_) return;
    if (!open_) {
        waiting_.push_back(text);
        return;
    }
    const QString message = QString::fromStdString(text);
    const qint64 sent = socket_->sendTextMessage(message);
    // The count is in UTF-8 bytes, not characters: a single é has to report 2.
    if (sent < message.toUtf8().size()) {
        const std::string why = socket_->errorString().isEmpty() ? "the socket is not writable" : socket_->errorString().toStdString();
        QPointer<WebSocketTransport> self(this);
        // Queued, so the failure event does not reach the caller in the middle of its own send.
        QMetaObject::invokeMethod(this, [self, why] { if (self) self->fail("send failed: " + why); }, Qt::QueuedConnection);
    }
}

void WebSocketTransport::close() {
    if (closed_) return;
    closed_ = true;
    cancelSocket();
}

void WebSocketTransport::cancelSocket() {
    if (!socket_) return;
    QWebSocket* s = socket_;
    socket_ = nullptr;
    // Disconnected before closing, so that the close raises no event here. Deletion is deferred
    // because this can run inside one of the socket's own signals.
    s->disconnect(this);
    s->close(QWebSocketProtocol::CloseCodeGoingAway);
    s->deleteLater();
}

void WebSocketTransport::deliverOnce(const TransportEvent& event) {
    if (closed_) return;
    // State is settled before the handler runs, so a send or close from inside it does nothing.
    // The handler comes last, with no member used after it.
    closed_ = true;
    cancelSocket();
    if (onEvent) onEvent(event);
}

void WebSocketTransport::fail(const std::string& message) { deliverOnce({TransportEvent::Kind::failed, message}); }

}  // namespace kestrune
