/*
 * Reads and replaces whole files with bounded memory, and makes the folders they need. A write
 * goes to a hidden neighbour that takes the target's name only once it is complete; each failure
 * before that removes the neighbour and leaves the target alone. Reads pass through one opener
 * that admits regular files only, then one loop that stops at the end or at a byte limit. Errors
 * come back as text naming the path.
 */
#include "Support/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace kestrune::files {

namespace fs = std::filesystem;

namespace {
// Reads errno, so it has to run before any cleanup call such as close or unlink can overwrite it.
std::string errnoText(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}
}  // namespace

bool createDirectories(const fs::path& path, mode_t mode) {
    if (path.empty()) return true;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return true;
    // Recurses up to the first folder that exists, then creates downwards; an empty parent, as for
    // the relative path "a", ends the climb.
    if (!createDirectories(path.parent_path(), mode)) return false;
    // EEXIST is no failure: another process may have made the folder since the check above. The
    // last test tells a folder from a file of that name.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    return fs::is_directory(path, ec);
}

bool makePrivateFolder(const fs::path& path) {
    // The parents are made first with the default mode; passing 0700 straight away would make them
    // private too.
    if (!createDirectories(path.parent_path()) || !createDirectories(path, 0700)) return false;
    struct stat st {};
    // A folder that was already there kept its old mode through the calls above, so the mode is
    // looked up: 0755 becomes 0700.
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
    // Kept in the target's folder because rename cannot cross file systems. For "a/notes.json" the
    // template is "a/.notes.json.XXXXXX", whose last six characters mkstemp fills in.
    std::string tmpl = (folder.empty() ? fs::path(".") : folder).string() + "/." + path.filename().string() + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return unexpected(FileError{errnoText("cannot create a temporary file for", path)});
    const char* p = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        // write may take only part of the data, so the loop moves on by what was accepted and
        // repeats a call interrupted by a signal.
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
    // An explicit mode wins, then the mode of the file being replaced, and 0644 for a new file.
    mode_t finalMode = 0644;
    if (mode) {
        finalMode = *mode;
    } else {
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0) finalMode = st.st_mode & 07777;
    }
    // mkstemp creates the file for its owner only, and fchmod sets the final mode regardless of
    // the umask. Flushing before the rename keeps the target's name from pointing at contents not
    // yet written out.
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

namespace {
std::string sizeText(size_t bytes) {
    if (bytes >= (size_t(1) << 20)) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes >> 10) + " KiB";
}

FileError tooLong(const fs::path& path, size_t maxBytes) {
    return FileError{"cannot read " + path.string() + ": larger than " + sizeText(maxBytes)};
}

// Reads until the end or one byte past maxBytes, from offset (or the current position when none).
Result<std::string, FileError> readUpTo(int fd, const fs::path& path, std::optional<uint64_t> offset, size_t want,
                                        size_t reserve) {
    std::string out;
    // The reserve is only a hint taken from a size seen earlier; the loop below decides the real
    // length.
    out.reserve(std::min(reserve, want));
    char buffer[65536];
    uint64_t at = offset.value_or(0);
    while (out.size() < want) {
        size_t ask = std::min(sizeof buffer, want - out.size());
        // With an offset, pread leaves the descriptor's own position untouched.
        ssize_t n = offset ? ::pread(fd, buffer, ask, off_t(at)) : ::read(fd, buffer, ask);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unexpected(FileError{errnoText("cannot read", path)});
        if (n == 0) break;
        out.append(buffer, size_t(n));
        at += uint64_t(n);
    }
    return out;
}
}  // namespace

Result<UniqueFD, FileError> openRegular(const fs::path& path) {
    // Without O_NONBLOCK a FIFO put in the file's place would hold the reader until someone wrote
    // to it; a device or a folder is no file of anyone's either.
    UniqueFD fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return unexpected(FileError{errnoText("cannot read", path)});
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer concerns the very file that will be
    // read even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return unexpected(FileError{errnoText("cannot read", path)});
    if (S_ISDIR(st.st_mode)) return unexpected(FileError{"cannot read " + path.string() + ": a folder, not a file"});
    if (!S_ISREG(st.st_mode)) return unexpected(FileError{"cannot read " + path.string() + ": not a regular file"});
    return fd;
}

Result<std::string, FileError> readOrError(const fs::path& path, size_t maxBytes) {
    auto fd = openRegular(path);
    if (!fd) return unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return unexpected(FileError{errnoText("cannot read", path)});
    // Refuses an oversized file before reading any of it. The size alone is not enough: files in
    // /proc report 0 yet have contents.
    if (uint64_t(st.st_size) > maxBytes) return unexpected(tooLong(path, maxBytes));
    // One byte more than the cap tells a file that grew past it while being read.
    auto out = readUpTo(fd->get(), path, std::nullopt, maxBytes + 1, size_t(st.st_size));
    if (out && out->size() > maxBytes) return unexpected(tooLong(path, maxBytes));
    return out;
}

std::optional<std::string> read(const fs::path& path, size_t maxBytes) {
    auto r = readOrError(path, maxBytes);
    if (!r) return std::nullopt;
    return std::move(r).value();
}

Result<std::string, FileError> readPart(const fs::path& path, uint64_t offset, size_t maxBytes) {
    auto fd = openRegular(path);
    if (!fd) return unexpected(fd.error());
    // Unlike a whole-file read, a longer file is no error here; an offset at or past the end gives
    // an empty string.
    return readUpTo(fd->get(), path, offset, maxBytes, maxBytes);
}

Result<std::string, FileError> readTail(const fs::path& path, size_t maxBytes) {
    auto fd = openRegular(path);
    if (!fd) return unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return unexpected(FileError{errnoText("cannot read", path)});
    uint64_t length = uint64_t(st.st_size);
    // With a limit of 30, a file of 100 bytes is read from 70 and one of 20 bytes from 0, so the
    // subtraction cannot wrap.
    uint64_t start = length > maxBytes ? length - maxBytes : 0;
    return readUpTo(fd->get(), path, start, maxBytes, size_t(length - start));
}

}  // namespace kestrune::files
