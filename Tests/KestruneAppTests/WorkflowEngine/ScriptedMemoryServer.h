/*
 * Speaks just enough HTTP over a plain TCP socket to stand in for a memory server. Each connection
 * gathers bytes until the headers and the announced body are there, then records the body, sends
 * the front reply and closes. A test fills the replies before its client connects, hands over the
 * port and reads the requests afterwards. Everything runs in signal handlers, so the event loop
 * must be turning.
 */
#pragma once
// A memory server on 127.0.0.1 that answers every POST with the next scripted reply (500 when
// the script is used up) and keeps the request bodies.
#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::testing {

class ScriptedMemoryServer {
public:
    std::vector<std::pair<int, std::string>> replies;
    std::vector<std::string> requests;
    QTcpServer server;
    ScriptedMemoryServer() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (auto* socket = server.nextPendingConnection()) {
                // One buffer per connection, because a request may arrive in several pieces.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    int end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    int length = 0;
                    // Trimming also drops the "\r" that splitting at "\n" leaves: "Content-Length:
                    // 12\r" gives 12.
                    for (const auto& line : buffer->left(end).split('\n'))
                        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toInt();
                    if (buffer->size() < end + 4 + length) return;
                    requests.push_back(buffer->mid(end + 4, length).toStdString());
                    // The reply is copied out, so erasing it below is harmless.
                    auto [status, body] = replies.empty() ? std::pair<int, std::string>{500, ""} : replies.front();
                    if (!replies.empty()) replies.erase(replies.begin());
                    std::string response = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                    socket->write(response.c_str(), qint64(response.size()));
                    socket->disconnectFromHost();
                });
            }
        });
    }
    int port() const { return server.serverPort(); }
};

}  // namespace kestrune::testing
