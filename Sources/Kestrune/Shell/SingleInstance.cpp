/*
 * Decides at start whether this process becomes the instance or passes its arguments to the one
 * already running. claim() makes the private folder, takes a file lock, probes the socket and then
 * either hands off or listens, all under that lock. A hand-off is one JSON line from the later
 * start, answered by one line: "ok" or an error. On the listening side accept() checks each peer's
 * user, reads the line and emits requested().
 */
#include "Shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QCryptographicHash>
#include <QLocalSocket>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "Support/JSON.h"

#include "Support/Log.h"

namespace kestrune {

namespace {

constexpr const char* component = "SingleInstance";

// A folder only this user can enter: made 0700 when missing, refused when it is a link or
// belongs to someone else.
bool privateFolder(const std::filesystem::path& folder, std::string& error) {
    // The result is not looked at: when the parent is missing, the mkdir below fails and reports
    // why. The last folder is left to mkdir so that it has mode 0700 from the moment it exists.
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    // lstat does not follow a link, so a link to a folder fails S_ISDIR here even when its target
    // belongs to this user.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        error = folder.string() + " is not a folder of this user";
        return false;
    }
    // A folder that already existed may be open to others: 0755 & 077 is 055, so it is narrowed to
    // 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        error = "cannot make " + folder.string() + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

// Asks the kernel for the user at the other end of the socket. When the lookup fails, the peer
// counts as someone else.
bool peerIsThisUser(qintptr fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return cred.uid == ::geteuid();
}

// Held while a start decides whether it is the instance, so two starts at once never both listen.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& file) {
        // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise hold
        // the lock on; O_NOFOLLOW makes the open fail when the file is a link. The flock below
        // waits until another start has finished its claim.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) error_ = errno;
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    bool held() const { return fd_ >= 0; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path instanceRoot, QObject* parent)
    : QObject(parent), root_(std::move(instanceRoot)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() { release(); }

// Does nothing unless this process listens, so a start that handed off or failed does not remove
// the running instance's socket.
void SingleInstance::release() {
    if (!server_.isListening()) return;
    server_.close();
    // Only the socket this instance listened on: a later start's is its own.
    ::unlink(socketPath().c_str());
}

std::filesystem::path SingleInstance::socketPath() const {
    auto path = root_ / "run" / "app.sock";
    // Strictly less leaves room for the closing null byte. The fallback name depends only on the
    // user and the root, so a later start with the same root path finds the same socket; 20 hex
    // digits keep it short.
    if (path.string().size() < sizeof(sockaddr_un::sun_path)) return path;
    QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(root_.string()), QCryptographicHash::Sha256);
    return std::filesystem::path("/tmp") / ("kestrune-" + std::to_string(::geteuid())) /
           (hash.toHex().left(20).toStdString() + ".sock");
}

// On failed, error() holds the reason. The lock is released on return, thus only after listen(),
// so a start that waited for it finds a socket that answers.
SingleInstance::Claim SingleInstance::claim(const QStringList& arguments) {
    auto path = socketPath();
    if (!privateFolder(path.parent_path(), error_)) return Claim::failed;
    FolderLock lock(path.parent_path() / "app.lock");
    if (!lock.held()) {
        error_ = "cannot lock " + (path.parent_path() / "app.lock").string() + ": " + std::strerror(lock.error());
        return Claim::failed;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error_ = path.string() + " is not a socket";
            return Claim::failed;
        }
        // A socket file alone proves nothing, since it outlives a process that crashed; only an
        // accepted connection shows a running instance.
        QLocalSocket probe;
        probe.connectToServer(QString::fromStdString(path.string()));
        if (probe.waitForConnected(1000)) {
            probe.abort();
            if (handOff(arguments)) return Claim::handedOff;
            error_ = "another instance runs on " + root_.string() + " but did not take the request";
            return Claim::failed;
        }
        // Nothing answers: the socket of an instance that ended.
        ::unlink(path.c_str());
    }
    if (!server_.listen(QString::fromStdString(path.string()))) {
        error_ = "cannot listen on " + path.string() + ": " + server_.errorString().toStdString();
        return Claim::failed;
    }
    return Claim::primary;
}

// Blocks the caller, with the time limit applying to each wait and not to the whole exchange. True
// means that the instance accepted the list, not that it has acted on it.
bool SingleInstance::handOff(const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath().string()));
    if (!socket.waitForConnected(handOffTimeoutMs)) return false;
    Json request = Json::object();
    request["arguments"] = Json::array();
    for (const auto& a : arguments) request["arguments"].push_back(a.toStdString());
    socket.write(QByteArray::fromStdString(request.dump() + "\n"));
    if (!socket.waitForBytesWritten(handOffTimeoutMs)) return false;
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(handOffTimeoutMs)) reply += socket.readAll();
    return reply.startsWith("ok\n");
}

void SingleInstance::accept() {
    // One newConnection signal may stand for several waiting connections, so all of them are
    // taken.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket->socketDescriptor())) {
            log::error(component, "refused a hand-off from another user");
            socket->abort();
            continue;
        }
        // A client that never finishes its line is dropped.
        QTimer::singleShot(handOffTimeoutMs, socket, [socket] { socket->abort(); });
        // Runs for each piece that arrives and waits until a whole line is there. More than 65536
        // bytes without a line end drop the client.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > maxRequestBytes) socket->abort();
                return;
            }
            QByteArray line = socket->readLine(maxRequestBytes);
            auto parsed = parseJSON(line.toStdString());
            // Unreadable JSON becomes a null value, which fails the is_object test and gets the
            // same error reply as a wrong shape. An empty list is valid.
            Json request = parsed ? std::move(*parsed) : Json();
            QStringList arguments;
            bool valid = request.is_object() && request.contains("arguments") && request["arguments"].is_array();
            if (valid)
                for (const auto& a : request["arguments"]) {
                    if (!a.is_string()) {
                        valid = false;
                        break;
                    }
                    arguments << QString::fromStdString(a.get<std::string>());
                }
            if (!valid) {
                log::error(component, "ignored a hand-off that is not a list of arguments");
                socket->write("error: expected {\"arguments\": [strings]}\n");
                socket->disconnectFromServer();
                return;
            }
            socket->write("ok\n");
            // Sends the reply before the handlers of requested() run, so a slow handler does not
            // use up the waiting start's time limit.
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT requested(arguments);
        });
    }
}

}  // namespace kestrune
