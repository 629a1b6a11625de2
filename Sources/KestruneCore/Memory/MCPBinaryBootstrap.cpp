/*
 * Brings installed programs in line with the bundled ones. For each binary, run looks at which
 * files exist, compares their bytes only when both do, and lets decide choose; install then does
 * the copying. A bundled file that is missing leaves the installed one alone. No state is kept
 * between runs: the files on disk are compared afresh each time.
 */
#include "Memory/MCPBinaryBootstrap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Support/Log.h"

namespace kestrune::MCPBinaryBootstrap {

namespace fs = std::filesystem;

Decision decide(bool bundledExists, bool installedExists, bool bytesEqual) {
    if (!bundledExists) return Decision::skip;
    if (!installedExists) return Decision::install;
    return bytesEqual ? Decision::skip : Decision::install;
}

namespace {

// Any error while sizing or opening counts as different, which leads to a new install rather than
// a stale copy being kept. Sizes come first, so files of unequal length are never read.
bool sameBytes(const std::string& a, const std::string& b) {
    std::error_code ec;
    auto sizeA = fs::file_size(a, ec);
    if (ec) return false;
    auto sizeB = fs::file_size(b, ec);
    if (ec || sizeA != sizeB) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    char bufA[65536], bufB[65536];
    while (fa && fb) {
        fa.read(bufA, sizeof bufA);
        fb.read(bufB, sizeof bufB);
        if (fa.gcount() != fb.gcount()) return false;
        if (std::memcmp(bufA, bufB, static_cast<size_t>(fa.gcount())) != 0) return false;
    }
    return fa.eof() && fb.eof();
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

Result<void, std::string> install(const std::string& from, const std::string& to) {
    fs::path target(to);
    // For "/h/bin/tool" this gives "/h/bin/.tool.install-XXXXXX". mkstemp overwrites the six X's
    // in place, so from then on tmpl holds the real name that is later renamed or unlinked.
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".install-XXXXXX")).string();
    int out = ::mkstemp(tmpl.data());
    if (out < 0) return unexpected(errnoText("cannot create a file in " + target.parent_path().string()));
    auto fail = [&](std::string message) {
        ::close(out);
        ::unlink(tmpl.c_str());
        return unexpected(std::move(message));
    };
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(errnoText("cannot read " + from));
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(in);
            return fail(errnoText("cannot read " + from));
        }
        if (n == 0) break;
        // write may take less than it was given: if 40000 of 65536 bytes go out, the next call
        // starts at offset 40000 with the remaining 25536.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                ::close(in);
                return fail(errnoText("cannot write " + tmpl));
            }
            done += w;
        }
    }
    ::close(in);
    // mkstemp creates the file for its owner only; fchmod sets the exact mode, which the umask
    // does not reduce.
    if (::fchmod(out, 0755) != 0) return fail(errnoText("cannot make " + tmpl + " executable"));
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(out) != 0) return fail(errnoText("cannot write " + tmpl));
    // The descriptor is given up here even on failure, so this path does not go through fail,
    // which would close it a second time.
    if (::close(out) != 0) {
        ::unlink(tmpl.c_str());
        return unexpected(errnoText("cannot write " + tmpl));
    }
    if (::rename(tmpl.c_str(), to.c_str()) != 0) {
        // Built before unlink, which may set errno itself.
        std::string message = errnoText("cannot replace " + to);
        ::unlink(tmpl.c_str());
        return unexpected(message);
    }
    return {};
}

int run(const std::vector<Binary>& binaries, const std::string& binDir) {
    std::error_code ec;
    fs::create_directories(binDir, ec);
    int installed = 0;
    for (const auto& binary : binaries) {
        bool bundledExists = fs::is_regular_file(binary.bundledPath, ec);
        bool installedExists = bundledExists && fs::exists(binary.installedPath, ec);
        bool equal = installedExists && sameBytes(binary.bundledPath, binary.installedPath);
        if (decide(bundledExists, installedExists, equal) == Decision::skip) continue;
        auto result = install(binary.bundledPath, binary.installedPath);
        if (!result) {
            log::error("MCPBinaryBootstrap", "failed to install " + binary.installedPath + ": " + result.error());
            continue;
        }
        ++installed;
    }
    return installed;
}

}  // namespace kestrune::MCPBinaryBootstrap
