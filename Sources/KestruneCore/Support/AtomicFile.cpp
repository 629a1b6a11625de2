#include "Support/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    std::ifstream in(path, std::ios::binary);
    if (!in) return unexpected(FileError{errnoText("cannot read", path)});
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return unexpected(FileError{errnoText("cannot read", path)});
    return ss.str();
}

std::optional<std::string> read(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::nullopt;
    auto r = readOrError(path);
    if (!r) return std::nullopt;
    return std::move(r).value();
}

}  // namespace kestrune::files
