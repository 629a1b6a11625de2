// libarchive is opened by the first archive read or written (a skill import, a backup), not
// linked: linked, it and the five libraries it needs were loaded by every start, before the
// window's first frame. These are the functions the programs call, under libarchive's own names,
// each forwarding to the library's; without the library they fail as libarchive fails.
#include <string>

#include <archive.h>
#include <archive_entry.h>

#include "Support/Log.h"
#include "Support/SharedLibrary.h"

namespace {

// One handle serves every forwarder in this file, so the archive_* and archive_entry_* calls
// resolve from the same library and can pass each other's pointers. It is constructed the first
// time a forwarder runs, not at program start, and C++ makes that construction happen once even
// when two threads arrive together.
kestrune::SharedLibrary& library() {
    // The name carries the ABI number 13 because that is the runtime file; the plain .so name
    // usually comes with development packages. The headers included above must describe the same
    // ABI.
    static kestrune::SharedLibrary opened{"libarchive.so.13"};
    return opened;
}

// F is a function type, such as decltype(::archive_read_free), so the result is a pointer to it.
// The macros take both the type and the symbol's text from one name, which keeps the two from
// drifting apart.
template <typename F>
F* archiveFunction(const char* name) {
    // Null means that the library or just this symbol could not be had, so one absent symbol
    // disables one forwarder and leaves the others working.
    F* f = library().function<F>(name);
    // Each forwarder keeps its result in a static, so this is logged once per function name, not
    // once per call, and a failed lookup is not tried again until the program restarts.
    if (!f) kestrune::log::error("Archive", std::string("libarchive cannot be used: ") + library().error());
    return f;
}

}  // namespace

// A function returning `failed` without the library, and one returning nothing.
#define KESTRUNE_ARCHIVE(ret, name, failed, params, args)                              \
    ret name params {                                                                  \
        static auto* const real = archiveFunction<decltype(::name)>(#name);            \
        return real ? real args : failed;                                              \
    }
// A void function has no failure value for the conditional expression above, hence a second form
// that just does nothing when the pointer is null. The args parameter brings its own parentheses:
// with (e, mode), "real args" becomes the call real (e, mode).
#define KESTRUNE_ARCHIVE_VOID(name, params, args)                                      \
    void name params {                                                                 \
        static auto* const real = archiveFunction<decltype(::name)>(#name);            \
        if (real) real args;                                                           \
    }

extern "C" {

// Each definition must match its declaration in the libarchive headers, or it does not compile. A
// further libarchive function that the programs call needs a line here, as nothing is linked to
// supply it. The failure values let ordinary error handling work: without the library
// archive_read_new gives null, an open on that null gives ARCHIVE_FATAL without touching it, and
// archive_error_string still returns a readable text. ARCHIVE_FATAL is negative, so a data read
// that fails is not taken for the 0 that marks the end of the data.
KESTRUNE_ARCHIVE(archive*, archive_read_new, nullptr, (void), ())
KESTRUNE_ARCHIVE(archive*, archive_write_new, nullptr, (void), ())
KESTRUNE_ARCHIVE(int, archive_read_free, ARCHIVE_FATAL, (archive * a), (a))
KESTRUNE_ARCHIVE(int, archive_write_free, ARCHIVE_FATAL, (archive * a), (a))
KESTRUNE_ARCHIVE(const char*, archive_error_string, "libarchive is not installed", (archive * a), (a))
KESTRUNE_ARCHIVE(int, archive_read_support_filter_all, ARCHIVE_FATAL, (archive * a), (a))
KESTRUNE_ARCHIVE(int, archive_read_support_filter_gzip, ARCHIVE_FATAL, (archive * a), (a))
KESTRUNE_ARCHIVE(int, archive_read_support_format_tar, ARCHIVE_FATAL, (archive * a), (a))
KESTRUNE_ARCHIVE(int, archive_read_support_format_zip, ARCHIVE_FATAL, (archive * a), (a))
KESTRUNE_ARCHIVE(int, archive_read_open_filename, ARCHIVE_FATAL, (archive * a, const char* file, size_t block),
                 (a, file, block))
KESTRUNE_ARCHIVE(int, archive_read_open_memory, ARCHIVE_FATAL, (archive * a, const void* data, size_t size),
                 (a, data, size))
KESTRUNE_ARCHIVE(int, archive_read_next_header, ARCHIVE_FATAL, (archive * a, archive_entry** entry), (a, entry))
KESTRUNE_ARCHIVE(la_ssize_t, archive_read_data, ARCHIVE_FATAL, (archive * a, void* data, size_t size), (a, data, size))
KESTRUNE_ARCHIVE(int, archive_read_data_block, ARCHIVE_FATAL,
                 (archive * a, const void** data, size_t* size, la_int64_t* offset), (a, data, size, offset))
KESTRUNE_ARCHIVE(int, archive_read_data_skip, ARCHIVE_FATAL, (archive * a), (a))
KESTRUNE_ARCHIVE(int, archive_write_add_filter_gzip, ARCHIVE_FATAL, (archive * a), (a))
KESTRUNE_ARCHIVE(int, archive_write_set_format_pax_restricted, ARCHIVE_FATAL, (archive * a), (a))
KESTRUNE_ARCHIVE(int, archive_write_open_fd, ARCHIVE_FATAL, (archive * a, int fd), (a, fd))
KESTRUNE_ARCHIVE(int, archive_write_header, ARCHIVE_FATAL, (archive * a, archive_entry* entry), (a, entry))
KESTRUNE_ARCHIVE(la_ssize_t, archive_write_data, ARCHIVE_FATAL, (archive * a, const void* data, size_t size),
                 (a, data, size))
KESTRUNE_ARCHIVE(int, archive_write_close, ARCHIVE_FATAL, (archive * a), (a))

KESTRUNE_ARCHIVE(archive_entry*, archive_entry_new, nullptr, (void), ())
KESTRUNE_ARCHIVE_VOID(archive_entry_free, (archive_entry * e), (e))
KESTRUNE_ARCHIVE(__LA_MODE_T, archive_entry_filetype, 0, (archive_entry * e), (e))
KESTRUNE_ARCHIVE(__LA_MODE_T, archive_entry_perm, 0, (archive_entry * e), (e))
KESTRUNE_ARCHIVE(const char*, archive_entry_pathname, nullptr, (archive_entry * e), (e))
KESTRUNE_ARCHIVE(const char*, archive_entry_hardlink, nullptr, (archive_entry * e), (e))
KESTRUNE_ARCHIVE(const char*, archive_entry_symlink, nullptr, (archive_entry * e), (e))
KESTRUNE_ARCHIVE_VOID(archive_entry_set_filetype, (archive_entry * e, unsigned int type), (e, type))
KESTRUNE_ARCHIVE_VOID(archive_entry_set_mtime, (archive_entry * e, time_t seconds, long nanoseconds),
                      (e, seconds, nanoseconds))
KESTRUNE_ARCHIVE_VOID(archive_entry_set_pathname, (archive_entry * e, const char* path), (e, path))
KESTRUNE_ARCHIVE_VOID(archive_entry_set_perm, (archive_entry * e, __LA_MODE_T mode), (e, mode))
KESTRUNE_ARCHIVE_VOID(archive_entry_set_size, (archive_entry * e, la_int64_t size), (e, size))

}  // extern "C"
