/*
 * Packs a folder into a gzip-compressed tar and unpacks one through libarchive, taking regular
 * files and directories only. Unpacking runs the same walker twice, and each run reopens the file
 * and checks names and types: the first writes nothing, the second creates the files. Packing
 * lists the tree, sorts it, then streams the entries. Errors come back as text, and a failure
 * midway leaves what was already written on disk.
 */
#include "Shell/SafeArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "Support/AtomicFile.h"

namespace kestrune::SafeArchive {

namespace fs = std::filesystem;

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

Reader openReader(const fs::path& file, std::string& error) {
    Reader a(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) {
        error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot open the archive";
        // The caller sees failure as a null reader; the message is copied out first because its
        // text belongs to the handle freed on return.
        return Reader(nullptr, archive_read_free);
    }
    return a;
}

// The member's relative path, or an error naming why it is refused.
Result<fs::path, std::string> checkedName(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    if (name.empty()) return unexpected(std::string("a member has no name"));
    if (name[0] == '/') return unexpected("absolute member name " + name);
    fs::path p(name);
    // Rebuilt without "." and empty parts: "./a//b/" becomes "a/b", and "." becomes an empty path,
    // which extraction skips.
    fs::path clean;
    for (const auto& part : p) {
        if (part == "..") return unexpected("member name with \"..\": " + name);
        if (part == "." || part.empty()) continue;
        clean /= part;
    }
    auto type = archive_entry_filetype(entry);
    // A tar hard link can report the regular-file type, so the link fields are tested as well as
    // the type.
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
        return unexpected("member " + name + " is a link or special file");
    return clean;
}

// Reads the members in order; a bad name, or `each` refusing a member, ends the walk with its error.
Result<void, std::string> eachMember(
    const fs::path& file, const std::function<Result<void, std::string>(archive*, archive_entry*, const fs::path&)>& each) {
    std::string error;
    auto a = openReader(file, error);
    if (!a) return unexpected(error);
    archive_entry* entry;
    int rc;
    // Only ARCHIVE_OK continues: a header read with a warning also ends the walk, and anything but
    // ARCHIVE_EOF is then returned as an error.
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        auto name = checkedName(entry);
        if (!name) return unexpected(name.error());
        if (auto done = each(a.get(), entry, *name); !done) return done;
    }
    if (rc != ARCHIVE_EOF) return unexpected(std::string(archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable archive"));
    return {};
}

}  // namespace

Result<void, std::string> extractTarGz(const fs::path& file, const fs::path& into) {
    // First pass: refuse the whole archive before anything is written.
    auto checked = eachMember(file, [](archive* a, archive_entry*, const fs::path&) -> Result<void, std::string> {
        archive_read_data_skip(a);
        return {};
    });
    if (!checked) return checked;
    return eachMember(file, [&into](archive* a, archive_entry* entry, const fs::path& name) -> Result<void, std::string> {
        if (name.empty()) return {};
        auto target = into / name;
        std::error_code ec;
        // No component on the way may be a link, even one made by an earlier member.
        for (fs::path walk = into; const auto& part : name) {
            // For "a/b/c" this tests a, a/b and a/b/c below `into`; a component that does not
            // exist yet counts as no link.
            walk /= part;
            if (fs::is_symlink(walk, ec)) return unexpected("path through a link: " + name.string());
        }
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            fs::create_directories(target, ec);
            if (ec) return unexpected(ec.message());
            return {};
        }
        // A file may come without an entry for its folder, so parents are made here; if that
        // fails, the open below fails and reports it.
        fs::create_directories(target.parent_path(), ec);
        // O_NOFOLLOW refuses a link as the last component. A repeated name truncates the earlier
        // file. The mask drops setuid, setgid and sticky bits, so 04755 becomes 0755 before the
        // umask applies.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        archive_entry_perm(entry) & 0777);
        if (fd < 0) return unexpected("cannot write " + name.string());
        const void* buffer;
        size_t size;
        la_int64_t offset;
        int r;
        while ((r = archive_read_data_block(a, &buffer, &size, &offset)) == ARCHIVE_OK) {
            // Blocks carry their own offset, so a sparse member's gaps stay holes that read as
            // zeros. A short write counts as failure.
            if (::pwrite(fd, buffer, size, offset) != static_cast<ssize_t>(size)) {
                ::close(fd);
                return unexpected("cannot write " + name.string());
            }
        }
        ::close(fd);
        if (r != ARCHIVE_EOF) return unexpected(std::string(archive_error_string(a) ? archive_error_string(a) : "truncated member"));
        return {};
    });
}

Result<void, std::string> createTarGz(const fs::path& file, const fs::path& folder) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    // Owner-only from the first byte: the archive holds the user's whole working state.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected("cannot create " + file.string());
    ::fchmod(fd, 0600);
    if (archive_write_open_fd(a.get(), fd) != ARCHIVE_OK) {
        ::close(fd);
        return unexpected(std::string(archive_error_string(a.get())));
    }
    // libarchive does not close a descriptor it was handed, so both are closed here. `why` is
    // already a string of its own, so closing the archive cannot spoil its text.
    auto fail = [&](const std::string& why) -> Result<void, std::string> {
        archive_write_close(a.get());
        ::close(fd);
        return unexpected(why);
    };
    // Tar puts the header before the data, so the size lstat gives here fixes how many bytes may
    // follow.
    auto add = [&](const fs::path& source, const std::string& name, bool directory) -> bool {
        struct stat st{};
        if (::lstat(source.c_str(), &st) != 0) return false;
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(e.get(), name.c_str());
        archive_entry_set_mtime(e.get(), st.st_mtime, 0);
        archive_entry_set_perm(e.get(), st.st_mode & 0777);
        archive_entry_set_filetype(e.get(), directory ? AE_IFDIR : AE_IFREG);
        archive_entry_set_size(e.get(), directory ? 0 : st.st_size);
        if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return false;
        if (directory) return true;
        // A file swapped for a FIFO or a device since the walk is refused, and one that grew is
        // taken only to the size its header gave.
        auto in = files::openRegular(source);
        if (!in) return false;
        std::vector<char> buffer(64 * 1024);
        uint64_t left = uint64_t(st.st_size);
        while (left > 0) {
            ssize_t got = ::read(in->get(), buffer.data(), std::min<uint64_t>(buffer.size(), left));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            // The file shrank after lstat; libarchive pads the member with zeros up to the size in
            // its header.
            if (got == 0) break;
            if (archive_write_data(a.get(), buffer.data(), static_cast<size_t>(got)) < 0) return false;
            left -= uint64_t(got);
        }
        return true;
    };
    if (!add(folder, ".", true)) return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot read " + folder.string());
    std::error_code ec;
    std::vector<std::pair<fs::path, bool>> entries;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory() and is_regular_file() follow links, so a link to a folder or file has to
        // be excluded by its own test.
        bool directory = it->is_directory() && !it->is_symlink();
        if (!directory && !(it->is_regular_file() && !it->is_symlink())) continue;  // links and sockets are not state
        entries.emplace_back(it->path(), directory);
    }
    if (ec) return fail(ec.message());
    // A folder's path sorts before the paths inside it, so its entry precedes its contents,
    // whatever order the directory listing gave.
    std::sort(entries.begin(), entries.end());
    for (const auto& [path, directory] : entries) {
        if (!add(path, "./" + fs::relative(path, folder).string(), directory))
            return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot read " + path.string());
    }
    // Closing writes the end of the archive and flushes gzip, so a full disk may show only here;
    // the descriptor must stay open until then.
    if (archive_write_close(a.get()) != ARCHIVE_OK) return fail(archive_error_string(a.get()));
    ::close(fd);
    return {};
}

}  // namespace kestrune::SafeArchive
