/*
 * Checks a file in order of cost before handing over its text: its metadata first, then the read,
 * then the encoding. Each refusal comes back as a clause that starts with "it", ready to follow
 * the file's name in a sentence.
 */
#include "Support/FoundFile.h"

#include <sys/stat.h>

#include <cstdio>

#include "Support/AtomicFile.h"
#include "Support/Unicode.h"

namespace kestrune::foundfile {

std::string sizeText(uintmax_t bytes, bool roundUp) {
    char text[32];
    if (bytes >= 1000000) {
        // Counts tenths of a megabyte in integers: 10,850,001 bytes rounded up gives 109, printed
        // as "10.9 MB".
        const uintmax_t tenths = (bytes + (roundUp ? 99999 : 0)) / 100000;
        std::snprintf(text, sizeof text, "%ju.%ju MB", tenths / 10, tenths % 10);
    } else {
        std::snprintf(text, sizeof text, "%ju KB", (bytes + (roundUp ? 1023 : 0)) / 1024);
    }
    return text;
}

Result<std::string, std::string> readText(const std::filesystem::path& file, size_t maxBytes, std::string_view holder,
                                          bool utf8) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return unexpected(std::string("it cannot be read"));
    if (!S_ISREG(st.st_mode)) return unexpected(std::string("it is not a regular file"));
    // The opposite roundings keep the two sizes apart: one byte over a limit of 1,048,576 reads as
    // 1.1 MB against 1.0 MB.
    if (uintmax_t(st.st_size) > maxBytes)
        return unexpected("it is " + sizeText(uintmax_t(st.st_size), true) + ", more than the " +
                          sizeText(maxBytes, false) + " " + std::string(holder) + " may hold");
    // Opened as the files' reader opens them: a FIFO swapped in since the stat never blocks.
    auto text = files::readOrError(file, maxBytes);
    if (!text) return unexpected(text.error().message);
    if (utf8 && !unicode::isValidUTF8(*text)) return unexpected(std::string("it is not UTF-8 text"));
    return std::move(*text);
}

}  // namespace kestrune::foundfile
