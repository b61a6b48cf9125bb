// The plug-in as a library: what it exports and what it needs from the system.
#include <elf.h>

#include <cstdio>
#include <cstring>

#include "ExporterSupport.h"

namespace kvr_export_test {
namespace {

struct DynamicInfo {
    std::vector<std::string> exported;  // defined global and weak symbols
    std::vector<std::string> needed;    // libraries it is linked against
};

// Returns the string at an offset into a string table, or an empty one when the offset lies
// outside the table or the file. strnlen stops at the end of the file, so a missing terminator
// does not read past the buffer.
std::string Text(const std::vector<u8>& file, const Elf64_Shdr& strings, u64 offset)
{
    const u64 at = strings.sh_offset + offset;
    if (offset >= strings.sh_size || at >= file.size()) return std::string();
    const char* p = reinterpret_cast<const char*>(file.data() + at);
    return std::string(p, strnlen(p, file.size() - at));
}

// Gives an empty vector when the file cannot be opened; ReadDynamic then fails on its size check.
std::vector<u8> WholeFile(const std::string& path)
{
    std::vector<u8> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        u8 buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// Reads the dynamic symbols and needed libraries of a 64-bit ELF file.
bool ReadDynamic(const std::string& path, DynamicInfo& info)
{
    const std::vector<u8> file = WholeFile(path);
    if (file.size() < sizeof(Elf64_Ehdr)) return false;
    Elf64_Ehdr eh;
    // Headers and entries are copied out with memcpy because the byte buffer gives no promise
    // about their alignment.
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
    // The section table has to lie inside the file before it is copied.
    if (eh.e_shoff + static_cast<u64>(eh.e_shnum) * sizeof(Elf64_Shdr) > file.size()) return false;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& s : sections) {
        // sh_link names the string table that belongs to a symbol or dynamic section, so it must
        // be a valid index before it is used.
        if (s.sh_link >= sections.size() || s.sh_offset + s.sh_size > file.size()) continue;
        const Elf64_Shdr& strings = sections[s.sh_link];
        if (s.sh_type == SHT_DYNSYM) {
            for (u64 off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
                Elf64_Sym sym;
                std::memcpy(&sym, file.data() + s.sh_offset + off, sizeof sym);
                const int bind = ELF64_ST_BIND(sym.st_info);
                // Undefined symbols are what the library imports, and local ones are not visible
                // outside it.
                if (sym.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK))
                    info.exported.push_back(Text(file, strings, sym.st_name));
            }
        } else if (s.sh_type == SHT_DYNAMIC) {
            for (u64 off = 0; off + sizeof(Elf64_Dyn) <= s.sh_size; off += sizeof(Elf64_Dyn)) {
                Elf64_Dyn dyn;
                std::memcpy(&dyn, file.data() + s.sh_offset + off, sizeof dyn);
                if (dyn.d_tag == DT_NEEDED) info.needed.push_back(Text(file, strings, dyn.d_un.d_val));
            }
        }
    }
    return true;
}

TEST(PluginLibrary, ExportsOnlyInitAndNeedsNoDisplayLibraries)
{
    DynamicInfo info;
    ASSERT_TRUE(ReadDynamic(KVR_EXPORTER_PLUGIN, info));
    // Compares the whole list, so one additional visible symbol fails the test.
    EXPECT_EQ(info.exported, std::vector<std::string>{"init"});
    bool scene_access = false;
    for (const std::string& lib : info.needed) {
        SCOPED_TRACE(lib);
        // Matches the beginning of the name, so a version suffix does not matter.
        scene_access = scene_access || lib.rfind("libSAA", 0) == 0;
        for (const char* display : {"SDL", "gtk", "gdk", "freetype", "fontconfig", "X11"})
            EXPECT_EQ(lib.find(display), std::string::npos);
    }
    EXPECT_TRUE(scene_access);
}

}  // namespace
}  // namespace kvr_export_test
