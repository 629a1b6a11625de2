#pragma once
// One application instance per instance root. The first start listens on a local socket in a
// private folder of the instance root; a later start hands its command-line arguments to it and
// exits. Only processes of the same user are heard.
#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <filesystem>
#include <string>

namespace kestrune {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        primary,    // this process is the instance and now listens
        handedOff,  // a running instance took the arguments
        failed,     // neither: see error()
    };
    // `instanceRoot`: the instance root's runtime folder; the socket and the lock live in its "run"
    // folder (mode 0700).
    explicit SingleInstance(std::filesystem::path instanceRoot, QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim(const QStringList& arguments);
    const std::string& error() const { return error_; }
    // The socket's path: in the private folder, or, when that path is too long for a socket, in
    // a private folder of the user under /tmp named after the instance root.
    std::filesystem::path socketPath() const;
    // Stops taking hand-offs and removes the socket, so that no later start finds it; the
    // process may end without running destructors.
    void release();

    static constexpr int handOffTimeoutMs = 3000;
    static constexpr qint64 maxRequestBytes = 64 * 1024;

Q_SIGNALS:
    // A later start's arguments (without the program name).
    void requested(const QStringList& arguments);

private:
    void accept();
    bool handOff(const QStringList& arguments);

    std::filesystem::path root_;
    QLocalServer server_;
    std::string error_;
};

}  // namespace kestrune
