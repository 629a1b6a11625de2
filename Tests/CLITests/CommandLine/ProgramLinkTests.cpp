// The command programs start for every call an agent or script makes: what the loader maps before
// main() is paid each time, so they load the C and C++ runtimes and nothing else. So does the
// terminal-session daemon, which runs beside every session and calls no other library.
#include <elf.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace {

// The DT_NEEDED names of an ELF64 file, read through its section headers.
std::vector<std::string> neededLibraries(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto fits = [&](std::uint64_t offset, std::uint64_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
    if (!fits(0, sizeof(Elf64_Ehdr)) || bytes.compare(0, SELFMAG, ELFMAG) != 0 || bytes[EI_CLASS] != ELFCLASS64) {
        error = "not an ELF64 file";
        return {};
    }
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    auto section = [&](unsigned index, Elf64_Shdr& out) {
        std::uint64_t at = header.e_shoff + std::uint64_t(index) * header.e_shentsize;
        if (index >= header.e_shnum || !fits(at, sizeof out)) return false;
        std::memcpy(&out, bytes.data() + at, sizeof out);
        return true;
    };
    std::vector<std::string> names;
    Elf64_Shdr dynamic{}, strings{};
    for (unsigned i = 0; section(i, dynamic); ++i) {
        if (dynamic.sh_type != SHT_DYNAMIC) continue;
        if (!section(dynamic.sh_link, strings) || !fits(dynamic.sh_offset, dynamic.sh_size) ||
            !fits(strings.sh_offset, strings.sh_size)) {
            error = "damaged dynamic section";
            return {};
        }
        for (std::uint64_t at = dynamic.sh_offset; at + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, bytes.data() + at, sizeof entry);
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= strings.sh_size) continue;
            names.emplace_back(bytes.c_str() + strings.sh_offset + entry.d_un.d_val);
        }
        return names;
    }
    error = "no dynamic section";
    return {};
}

}  // namespace

TEST(ProgramLink, CommandProgramsLoadOnlyTheRuntimes) {
    const std::set<std::string> runtimes = {"libc.so.6",       "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1",
                                            "ld-linux-x86-64.so.2"};
    for (const char* program : {"kestrune-cli", "kestrune-mcp", "kestrune-ptyd"}) {
        SCOPED_TRACE(program);
        std::string error;
        auto needed = neededLibraries(std::string(KESTRUNE_BIN_DIR) + "/" + program, error);
        ASSERT_EQ(error, "");
        for (const auto& name : needed) EXPECT_TRUE(runtimes.count(name)) << "loads " << name;
        // The C++ runtime is the system's, shared with every other program, not a copy of its own.
        EXPECT_NE(std::find(needed.begin(), needed.end(), "libstdc++.so.6"), needed.end());
    }
}

// The app opens the speech libraries (and the sound and maths libraries under them), its media
// library (Qt Multimedia and the sound server's client), the web engine, and the HTTP, archive
// and keyring libraries when first used, so a start that speaks, plays, browses, downloads and
// reads no secret maps none of them, nor what they bring. The media library beside it carries
// Qt Multimedia.
TEST(ProgramLink, TheAppLinksNoLibraryItOpensWhenFirstUsed) {
    std::string error;
    auto needed = neededLibraries(std::string(KESTRUNE_BIN_DIR) + "/Kestrune", error);
    ASSERT_EQ(error, "");
    ASSERT_FALSE(needed.empty());
    for (const auto& name : needed)
        for (const char* late : {"libespeak-ng", "libpocketsphinx", "libsphinxbase", "libQt6Multimedia", "libpulse",
                                 "libQt6WebEngine", "libcurl", "libarchive", "libsecret", "libgio", "libgobject"})
            EXPECT_EQ(name.rfind(late, 0), std::string::npos) << "loads " << name;
    auto media = neededLibraries(std::string(KESTRUNE_BIN_DIR) + "/libkestrune-media.so", error);
    ASSERT_EQ(error, "");
    EXPECT_NE(std::find(media.begin(), media.end(), "libQt6Multimedia.so.6"), media.end());
}
