#pragma once
// Ground for the browser tests: the application object made after the web engine's set-up, a
// coroutine's result awaited while the loop turns, and a loopback HTTP server whose "/slow/…"
// pages answer only after a delay.
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "../Shell/ShellTestApp.h"
#include "Browser/BrowserController.h"

namespace kestrune::testing {

inline QGuiApplication& browserApp() {
    // The engine's storage threads write a closed page's site data late: after the test program
    // has removed its scratch folder they would make it again. No test reads it back.
    static bool initialized = (BrowserController::keepSiteDataInMemory(), BrowserController::initializeEngine(), true);
    (void)initialized;
    return shellApp();
}

template <typename T>
QCoro::Task<> store(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
    *out = co_await std::move(task);
}

// Starts the task and hands back where its result lands.
template <typename T>
std::shared_ptr<std::optional<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    store(std::move(task), out);
    return out;
}

template <typename T>
std::optional<T> await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto out = start(std::move(task));
    pumpUntil([&] { return out->has_value(); }, timeout);
    return *out;
}

class LoopbackHTTP {
public:
    LoopbackHTTP() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    QByteArray request = s->peek(s->bytesAvailable());
                    if (!request.contains("\r\n\r\n")) return;
                    QByteArray path = request.split(' ').value(1);
                    s->readAll();
                    QByteArray body = "<html><head><title>" + path + "</title></head><body><p>" + path + "</p></body></html>";
                    QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                       QByteArray::number(body.size()) + "\r\n\r\n" + body;
                    int delay = path.startsWith("/slow") ? 1500 : 0;
                    QTimer::singleShot(delay, s, [s, reply] {
                        s->write(reply);
                        s->disconnectFromHost();
                    });
                });
            }
        });
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }

private:
    QTcpServer server_;
};

}  // namespace kestrune::testing
