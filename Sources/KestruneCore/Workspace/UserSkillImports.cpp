// Importing and storing user skills: single Markdown files, zip archives read in process, and
// GitHub repository archives.
#include <algorithm>
#include <map>
#include <set>

#include <mutex>

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Workspace/UserSkillStore.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Workspace/UserSkills.h"

namespace kestrune {

namespace UserSkills {

// Which fields matter depends on kind: tooLarge reads bytes, commandFailed shows message as it is,
// and badFrontMatter sets message inside a sentence.
std::string ImportError::errorDescription() const {
    switch (kind) {
    case Case::tooLarge:
        // Sizes are whole KB, rounded down: 300000 bytes reads as 292 KB.
        return "Skill file is too large (" + std::to_string(bytes / 1024) + " KB; limit " + std::to_string(maxBytes / 1024) +
               " KB).";
    case Case::commandFailed: return message;
    case Case::empty: return "That file has no skill content.";
    case Case::noSkillsFound: return "No SKILL.md found in there.";
    case Case::badURL: return "That doesn't look like a GitHub repo URL.";
    case Case::badFrontMatter: return "That skill's header between the \"---\" lines cannot be read: " + message + ".";
    }
    // Reached by a kind that has no case above.
    return message;
}

// Turns a path into a readable name: "docs/code-review_skill.md" becomes "code review". "SKILL.md"
// gives an empty string, which parse treats as no name at all.
std::string nameFromFilename(const std::string& filename) {
    std::string last = filename.substr(filename.rfind('/') == std::string::npos ? 0 : filename.rfind('/') + 1);
    size_t dot = last.rfind('.');
    // Only the last extension goes; earlier dots separate words, so "a.b.md" gives "a b".
    if (dot != std::string::npos) last.resize(dot);
    std::vector<std::string> words;
    std::string word;
    // Ends the current word. The empty check absorbs neighbouring separators, and the words
    // "skill" and "skills" are left out because they say nothing about the content.
    auto flush = [&] {
        if (!word.empty() && !unicode::equalsIgnoringCase(word, "skill") && !unicode::equalsIgnoringCase(word, "skills"))
            words.push_back(word);
        word.clear();
    };
    for (char c : last) {
        if (c == '-' || c == '_' || c == ' ' || c == '.') flush();
        else word += c;
    }
    flush();
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
    return out;
}

// Lowercases the name and turns each run of other characters into a single dash: "  C++ Tips!"
// becomes "c-tips". Letters and digits of other scripts are kept. A name with neither gives
// "skill", so the result is never empty.
std::string slug(const std::string& name) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(unicode::lowercased(name));
    std::string out;
    bool pendingDash = false;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        // Characters outside the basic plane take two UTF-16 units; stepping by the real length
        // keeps a pair from being split.
        i += U16_LENGTH(c);
        if (u_isalnum(c)) {
            // The dash is written only once another letter or digit follows, and not at the start,
            // so none leads or trails.
            if (pendingDash && !out.empty()) out += "-";
            pendingDash = false;
            icu::UnicodeString(c).toUTF8String(out);
        } else {
            pendingDash = true;
        }
    }
    return out.empty() ? "skill" : out;
}

// The slug holds no slash or dot, so the id can serve directly as a folder name in the store.
std::string id(const std::string& name) { return "user-" + slug(name); }

// Builds a skill from Markdown without touching the store; the id it gives may already be in use,
// which the importers settle with freeID. A header that cannot be read refuses the file here,
// whereas parseStored carries on without its fields.
Result<Skill, ImportError> parse(const std::string& markdown, const std::string& filename) {
    if (markdown.size() > maxBytes) return unexpected(ImportError{ImportError::Case::tooLarge, int64_t(markdown.size()), {}});
    auto fm = splitFrontmatter(markdown);
    if (!fm.error.empty()) return unexpected(ImportError{ImportError::Case::badFrontMatter, 0, fm.error});
    auto field = [&](const char* key) -> std::optional<std::string> {
        auto it = fm.fields.find(key);
        if (it == fm.fields.end()) return std::nullopt;
        return it->second;
    };
    // The front matter's name wins, then the first heading, then the file name. Blank candidates
    // are passed over, so "name:" with only spaces falls through to the heading.
    auto name = firstNonEmpty({field("name"), firstHeading(fm.body), nameFromFilename(filename)});
    // A header alone is no skill: the body must hold more than white space.
    if (!name || unicode::trimmed(fm.body).empty()) return unexpected(ImportError{ImportError::Case::empty, 0, {}});
    // The name stands in when there is neither a description nor a paragraph, so the summary is
    // never blank.
    std::string summary = firstNonEmpty({field("description"), firstParagraph(fm.body)}).value_or(*name);
    return Skill{id(*name), *name, summary, fm.body};
}

// Answers the archive addresses to try, or nothing when the input names no GitHub repository. A
// missing scheme is filled in, so "github.com/foo/bar" works like the full address.
std::optional<std::vector<std::string>> githubZipURLs(const std::string& input) {
    std::string text = unicode::trimmed(input);
    std::string withScheme = text.find("://") == std::string::npos ? "https://" + text : text;
    size_t hostStart = withScheme.find("://") + 3;
    size_t hostEnd = withScheme.find_first_of("/?#", hostStart);
    // The host ends at the first slash, question mark or hash, or at the end of the text.
    // Lowercasing it first lets the comparison below ignore case.
    std::string host = unicode::lowercased(withScheme.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart));
    size_t at = host.rfind('@');
    if (at != std::string::npos) host.erase(0, at + 1);
    size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
    if (host != "github.com" && host != "www.github.com") return std::nullopt;

    size_t marker = text.find("github.com/");
    std::string rest = marker == std::string::npos ? text : text.substr(marker + 11);
    size_t cut = rest.find_first_of("?#");
    if (cut != std::string::npos) rest.resize(cut);
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        std::string piece = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Doubled and trailing slashes leave empty pieces, which are dropped. Pieces after the
        // second, such as "tree/dev", are ignored.
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    std::string owner = pieces[0], repo = pieces[1];
    // Clone addresses end in ".git", which the archive address does not carry. A repository piece
    // of just ".git" becomes empty and is refused below.
    if (repo.size() >= 4 && repo.substr(repo.size() - 4) == ".git") repo.resize(repo.size() - 4);
    if (owner.empty() || repo.empty()) return std::nullopt;
    // Owners and repositories are plain names; anything else cannot form an address.
    auto plain = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'; });
    };
    if (!plain(owner) || !plain(repo)) return std::nullopt;
    std::vector<std::string> urls;
    // The default branch is not known from the address, so both usual names are offered;
    // importZipURLs tries "main" first.
    for (const char* branch : {"main", "master"})
        urls.push_back("https://codeload.github.com/" + owner + "/" + repo + "/zip/refs/heads/" + branch);
    return urls;
}


// Quoting escapes line breaks and quotation marks, so a name or summary stays on its own header
// line and cannot close the header early. UserSkills::parseStored reads this text back.
std::string storedText(const Skill& skill) {
    return "---\nname: " + UserSkills::quoted(skill.name) + "\ndescription: " + UserSkills::quoted(skill.summary) + "\n---\n" + skill.body;
}

}  // namespace UserSkills

namespace UserSkillStore {

namespace {

using UserSkills::ImportError;

// commandFailed shows its message unchanged, which makes it the carrier for file, archive and
// download failures alike.
ImportError fileError(const std::string& message) { return ImportError{ImportError::Case::commandFailed, 0, message}; }

// The id itself when no stored skill has it, else the first free "-N" variant.
std::string freeID(const std::string& id, const std::set<std::string>& alsoTaken) {
    // exists is given an error code so that it reports trouble there instead of throwing.
    // alsoTaken adds the ids handed out earlier in the same import.
    std::error_code ec;
    auto taken = [&](const std::string& candidate) {
        return alsoTaken.count(candidate) || std::filesystem::exists(dir() / candidate, ec);
    };
    if (!taken(id)) return id;
    // With "user-tips" and "user-tips-2" stored, the answer is "user-tips-3".
    for (int n = 2;; ++n)
        if (!taken(id + "-" + std::to_string(n))) return id + "-" + std::to_string(n);
}

// Both limits bound memory, since readArchive keeps every file's content until it returns.
constexpr size_t kMaxEntries = 10000;
// Counted on unpacked bytes over the whole archive, because a small zip can expand enormously.
constexpr int64_t kMaxTotalBytes = 64LL * 1024 * 1024;

struct Entry {
    std::string path;
    std::string bytes;
};

// Refuses empty and absolute paths, backslashes, which some systems treat as separators, and any
// component that is exactly "..". "a/../b" is refused while "a..b/c" passes.
bool safeEntryPath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (path.substr(start, slash == std::string::npos ? std::string::npos : slash - start) == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// Unpacks every regular file into memory and writes nothing to disk. It is all or nothing: one
// refused entry fails the whole archive, even if that entry is no skill.
Result<std::vector<Entry>, ImportError> readArchive(const std::string& bytes) {
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_support_filter_all(a);
    // Every early return goes through here so that the handle is freed. The reason arrives as a
    // string of its own, because the library's error text belongs to the handle.
    auto fail = [&](const std::string& why) {
        archive_read_free(a);
        return unexpected(fileError("Cannot unpack the archive: " + why));
    };
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) return fail(archive_error_string(a) ? archive_error_string(a) : "not a zip archive");
    std::vector<Entry> entries;
    int64_t total = 0;
    struct archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) break;
        // A warning still leaves a usable entry, so only worse results end the import.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(archive_error_string(a) ? archive_error_string(a) : "damaged");
        const char* rawName = archive_entry_pathname(entry);
        // An entry without a name becomes an empty path, which the check below refuses.
        std::string path = rawName ? rawName : "";
        while (path.rfind("./", 0) == 0) path.erase(0, 2);
        if (!safeEntryPath(path)) return fail("refused entry \"" + path + "\"");
        if (entries.size() >= kMaxEntries) return fail("more than " + std::to_string(kMaxEntries) + " entries");
        auto type = archive_entry_filetype(entry);
        // Tested before folders are skipped, so a link is refused whatever file type it declares.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return fail("refused link or special file \"" + path + "\"");
        if (type == AE_IFDIR) continue;
        std::string content;
        char buffer[65536];
        for (;;) {
            la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
            if (n < 0) return fail(archive_error_string(a) ? archive_error_string(a) : "damaged");
            if (n == 0) break;
            total += n;
            // Checked before the block is appended, so the stored content never passes the limit,
            // and an entry's declared size is not relied on.
            if (total > kMaxTotalBytes) return fail("more than " + std::to_string(kMaxTotalBytes / (1024 * 1024)) + " MB unpacked");
            content.append(buffer, static_cast<size_t>(n));
        }
        entries.push_back({path, std::move(content)});
    }
    archive_read_free(a);
    return entries;
}

// Matches the last component in any letter case, so "tools/Skill.MD" counts. Whatever lies under
// "__MACOSX" is passed over, as macOS puts metadata twins of the real files there.
bool isSkillFile(const std::string& path) {
    std::string component;
    size_t start = 0;
    std::string last;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        last = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (last == "__MACOSX") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string lower = unicode::lowercased(last);
    return lower == "skill.md" || lower == "skills.md";
}

// Called by libcurl for each block received. Returning less than was offered aborts the transfer
// with CURLE_WRITE_ERROR, which download reports as an archive that is too large.
size_t collectDownload(char* data, size_t size, size_t count, void* user) {
    auto* into = static_cast<std::string*>(user);
    // An archive past what an import reads is refused before it fills the memory.
    if (into->size() + size * count > files::caps::large) return 0;
    into->append(data, size * count);
    return size * count;
}

// GET of the whole body over HTTP(S), redirects followed; an HTTP error status is a failure.
Result<std::string, std::string> download(const std::string& url) {
    static std::once_flag curlInit;
    // libcurl's global setup must precede the first handle; call_once runs it a single time even
    // when downloads start on several threads.
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return unexpected(std::string("download failed: no HTTP client"));
    std::string body;
    char problem[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // The same limit holds after a redirect, so a server cannot send the request on to a file or
    // another protocol.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Without this an error page would count as a successful body and reach the zip reader.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled transfer ends instead of holding the import for ever.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the line above: less than 1 byte a second for 60 seconds ends the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, problem);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectDownload);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(curl);
    // The status has to be read before the cleanup, which destroys the handle.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) return body;
    if (rc == CURLE_HTTP_RETURNED_ERROR) return unexpected("download failed: HTTP " + std::to_string(status) + " from " + url);
    if (rc == CURLE_WRITE_ERROR) return unexpected("download failed: the archive at " + url + " is larger than 64 MiB");
    // libcurl's detailed text is preferred; the generic one for the code fills in when the buffer
    // stayed empty.
    return unexpected("download failed: " + std::string(problem[0] ? problem : curl_easy_strerror(rc)));
}

}  // namespace

// The folder is named by skill.id, so a caller that must not replace a stored skill picks a free
// id first. The file is readable and writable by its owner only.
Result<Skill, ImportError> save(const Skill& skill) {
    auto written = files::writeAtomically(dir() / skill.id / "SKILL.md", UserSkills::storedText(skill), 0600);
    if (!written) return unexpected(fileError(written.error().message));
    return skill;
}

Result<void, ImportError> remove(const std::string& id) {
    // Only a plain folder name inside the store can be removed.
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos) return {};
    std::error_code ec;
    // A folder that is already gone is no error, so removing the same id twice succeeds both
    // times.
    std::filesystem::remove_all(dir() / id, ec);
    if (ec) return unexpected(fileError(ec.message()));
    return {};
}

Result<Skill, ImportError> importMarkdown(const std::string& bytes, const std::string& filename) {
    if (bytes.size() > UserSkills::maxBytes) return unexpected(ImportError{ImportError::Case::tooLarge, int64_t(bytes.size()), {}});
    // Bytes that are not UTF-8 are reported as having no skill content.
    if (!unicode::isValidUTF8(bytes)) return unexpected(ImportError{ImportError::Case::empty, 0, {}});
    auto skill = UserSkills::parse(bytes, filename);
    if (!skill) return unexpected(skill.error());
    Skill s = *skill;
    // Only the id changes; the name shown stays as parsed. Importing "Tips" twice stores
    // "user-tips" and "user-tips-2".
    s.id = freeID(s.id, {});
    return save(s);
}

// Unpacks and parses everything before the first save, so an archive that is refused or holds no
// usable skill leaves the store as it was.
Result<std::vector<Skill>, ImportError> importZip(const std::string& bytes) {
    auto entries = readArchive(bytes);
    if (!entries) return unexpected(entries.error());
    std::vector<Entry> found;
    for (auto& e : *entries)
        if (isSkillFile(e.path)) found.push_back(std::move(e));
    // Sorting by path makes the result independent of the order inside the archive.
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    std::vector<std::string> order;
    std::map<std::string, Skill> byID;
    for (const auto& e : found) {
        // A file that is not UTF-8 or does not parse is passed over; the import fails for lack of
        // skills only when none is left.
        if (!unicode::isValidUTF8(e.bytes)) continue;
        std::string filename = e.path.substr(e.path.rfind('/') == std::string::npos ? 0 : e.path.rfind('/') + 1);
        auto skill = UserSkills::parse(e.bytes, filename);
        if (!skill) continue;
        if (!byID.count(skill->id)) order.push_back(skill->id);
        // Two files with the same id make one skill: the later path supplies the content, the
        // first one keeps its place in the order.
        byID[skill->id] = *skill;
    }
    if (order.empty()) return unexpected(ImportError{ImportError::Case::noSkillsFound, 0, {}});
    std::vector<Skill> saved;
    std::set<std::string> used;
    for (const auto& id : order) {
        Skill s = byID[id];
        s.id = freeID(s.id, used);
        used.insert(s.id);
        auto r = save(s);
        if (!r) return unexpected(r.error());
        saved.push_back(*r);
    }
    return saved;
}

Result<std::vector<Skill>, ImportError> importGitHub(const std::string& url) {
    auto urls = UserSkills::githubZipURLs(url);
    if (!urls) return unexpected(ImportError{ImportError::Case::badURL, 0, {}});
    return importZipURLs(*urls);
}

// A failed import moves on just like a failed download, so a repository without "main" is still
// found under "master". Only the last failure is reported, as text; an empty list gives the
// initial message.
Result<std::vector<Skill>, ImportError> importZipURLs(const std::vector<std::string>& urls) {
    std::string remembered = "download failed";
    for (const auto& address : urls) {
        auto bytes = download(address);
        if (!bytes) {
            remembered = bytes.error();
            continue;
        }
        auto imported = importZip(*bytes);
        if (imported) return imported;
        remembered = imported.error().errorDescription();
    }
    return unexpected(fileError(remembered));
}

}  // namespace UserSkillStore

}  // namespace kestrune
