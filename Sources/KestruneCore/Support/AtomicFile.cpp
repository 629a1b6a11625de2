#include "Support/AtomicFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/UniqueFD.h"

namespace kestrune::files {

namespace fs = std::filesystem;

namespace {
std::string errnoText(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}
}  // namespace

bool createDirectories(const fs::path& path, mode_t mode) {
    if (path.empty()) return true;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return true;
    if (!createDirectories(path.parent_path(), mode)) return false;
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    return fs::is_directory(path, ec);
}

bool makePrivateFolder(const fs::path& path) {
    if (!createDirectories(path.parent_path()) || !createDirectories(path, 0700)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Only a folder of this user's is tightened, and never a shared one such as /tmp.
    if (st.st_uid == ::geteuid() && (st.st_mode & S_ISVTX) == 0 && (st.st_mode & 0077) != 0) return ::chmod(path.c_str(), st.st_mode & 0700) == 0;
    return true;
}

Result<void, FileError> writeAtomically(const fs::path& path, std::string_view contents, std::optional<mode_t> mode) {
    fs::path folder = path.parent_path();
    // Folders made for a file that only its owner may read are private too.
    mode_t folderMode = mode && (*mode & 0077) == 0 ? 0700 : 0755;
    if (!folder.empty() && !createDirectories(folder, folderMode)) {
        return unexpected(FileError{errnoText("cannot create folder", folder)});
    }
    std::string tmpl = (folder.empty() ? fs::path(".") : folder).string() + "/." + path.filename().string() + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return unexpected(FileError{errnoText("cannot create a temporary file for", path)});
    const char* p = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = errnoText("cannot write", path);
            ::close(fd);
            ::unlink(tmpl.c_str());
            return unexpected(FileError{err});
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    mode_t finalMode = 0644;
    if (mode) {
        finalMode = *mode;
    } else {
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0) finalMode = st.st_mode & 07777;
    }
    if (::fchmod(fd, finalMode) != 0 || ::fsync(fd) != 0) {
        auto err = errnoText("cannot finish", path);
        ::close(fd);
        ::unlink(tmpl.c_str());
        return unexpected(FileError{err});
    }
    ::close(fd);
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        auto err = errnoText("cannot replace", path);
        ::unlink(tmpl.c_str());
        return unexpected(FileError{err});
    }
    return {};
}

Result<std::string, FileError> readOrError(const fs::path& path) {
    // Every file read whole is a record of ours or a program's, far below this; anything longer
    // (or endless, as /dev/zero behind a link is) is not one.
    constexpr size_t maxBytes = size_t(64) << 20;
    // Opened without blocking, and only a regular file is read: a FIFO put in its place would
    // hold the reader until someone wrote to it.
    UniqueFD fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return unexpected(FileError{errnoText("cannot read", path)});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unexpected(FileError{errnoText("cannot read", path)});
    if (!S_ISREG(st.st_mode)) return unexpected(FileError{"cannot read " + path.string() + ": not a regular file"});
    if (size_t(st.st_size) > maxBytes) return unexpected(FileError{"cannot read " + path.string() + ": larger than 64 MiB"});
    std::string out;
    out.reserve(size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unexpected(FileError{errnoText("cannot read", path)});
        if (n == 0) break;
        if (out.size() + size_t(n) > maxBytes) return unexpected(FileError{"cannot read " + path.string() + ": larger than 64 MiB"});
        out.append(buffer, size_t(n));
    }
    return out;
}

std::optional<std::string> read(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::nullopt;
    auto r = readOrError(path);
    if (!r) return std::nullopt;
    return std::move(r).value();
}

}  // namespace kestrune::files
