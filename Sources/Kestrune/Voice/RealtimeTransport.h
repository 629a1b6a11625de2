#pragma once
// The socket a realtime voice call talks over: open with headers, send text, receive text, and
// exactly one way of ending.
#include <QUrl>
#include <functional>
#include <map>
#include <string>

namespace kestrune {

struct TransportEvent {
    enum class Kind { opened, text, closed, failed };
    Kind kind = Kind::opened;
    std::string text;  // text: the message; failed: the error
    bool operator==(const TransportEvent&) const = default;
};

class RealtimeTransport {
public:
    virtual ~RealtimeTransport() = default;
    virtual void connect(const QUrl& url, const std::map<std::string, std::string>& headers) = 0;
    virtual void send(const std::string& text) = 0;
    // Closes; reports nothing.
    virtual void close() = 0;
    // Always called on the main thread.
    std::function<void(const TransportEvent&)> onEvent;
};

}  // namespace kestrune
