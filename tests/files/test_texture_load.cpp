// Textures loaded from Targa files and their mip files into memory device textures whose
// rows are wider than the image.
#include <algorithm>

#include "FilesSupport.h"

namespace files_test {
namespace {

// Folders relative to the working directory, each ending in a slash so a file name can be appended
// directly. The loader picks the folder by destination format: INDEX8 looks in the second, the
// other formats used here in the first. Its messages spell the same paths with backslashes.
const char* const kRGB = "Textures/RGB/";
const char* const kIndex8 = "Textures/Index8/";

// Helpers shared by the tests below: one asks for a texture by name, two write input files, and
// one compares a loaded level with the Targa it came from. Results and messages live in globals
// that outlast a loop pass, so looping tests clear or replace them for each case.
class TextureLoad : public FilesTest {
protected:
    // Goes through FindOrCreate, so the test does not own the result. Tests that load one name
    // under changing files mostly construct a KVR_Texture themselves, so that a size or failure
    // remembered from one case cannot reach the next.
    static KVR_Texture* Texture(const char* name = "hull", u32 flags = 0)
    {
        return KVR_Texture::FindOrCreate(nullptr, name, flags);
    }

    static void Put(const std::string& path, const Targa& t) { WriteFileBytes(path, t.Bytes()); }

    // The level holds the file's rows in the file's row order, copied unchanged, and
    // nothing was written into the bytes that pad each row.
    static void ExpectCopiedLevel(const KVR_MemoryDeviceTexture::Level& level, const Targa& t)
    {
        // Bytes of real texels in a row, without padding: 5 texels at 24 bits give 15. The
        // division is exact for the 8, 24 and 32 bit files passed in here.
        const size_t row = static_cast<size_t>(t.width) * (t.depth / 8);
        // A failed ASSERT leaves only this helper; the calling test goes on with its next
        // statement. The size checks come first because the row arithmetic below depends on them.
        ASSERT_EQ(level.m_width, t.width);
        ASSERT_EQ(level.m_height, t.height);
        ASSERT_EQ(level.m_pitch, row + kPadding);
        for (int r = 0; r < t.height; ++r) {
            // r counts rows as the file stores them, while the level is stored top row first. In a
            // bottom-first file of height 3, stored row 0 belongs in level row 2 and stored row 2
            // in level row 0.
            const int to = t.top_first ? r : t.height - 1 - r;
            const u8* got = level.m_pixels.data() + static_cast<size_t>(to) * level.m_pitch;
            const std::vector<u8> want(t.pixels.begin() + static_cast<long>(r * row),
                                       t.pixels.begin() + static_cast<long>((r + 1) * row));
            ASSERT_EQ(std::vector<u8>(got, got + row), want) << "stored row " << r;
            // The padding must still be zero, as it was when the level was made. A copy that used
            // the pitch as its row length would leave texel bytes here.
            for (u32 p = 0; p < kPadding; ++p) ASSERT_EQ(got[row + p], 0) << "padding of row " << to;
        }
    }

    // A palette file where entry i of entries is (r, g, b); others are grey 0x80.
    static void PutPalette(const std::vector<std::pair<int, std::vector<u8>>>& entries)
    {
        // Starts from a full table of 256 entries, so a test names just the colours it cares
        // about. If an index is given twice, the later colour wins.
        std::vector<std::vector<u8>> table(256, {0x80, 0x80, 0x80});
        for (const auto& e : entries) table[static_cast<size_t>(e.first)] = e.second;
        WriteFileBytes("Drovan.pal", PaletteBytes(table));
    }
};

// Gives the reader every header shape it accepts and checks that the pixels are found behind the
// optional ID and colour map. The map's contents are of no interest; what counts is that its
// length is skipped correctly.
TEST_F(TextureLoad, TargaLayoutsAreCopiedRowByRow)
{
    struct Case {
        const char* what;
        int depth;
        bool top_first;
        int id_length;
        u16 map_length;
        u8 map_bits;
    };
    // Between header and pixels lie the ID bytes and then map_length entries of map_bits each. A
    // 15-bit entry takes two bytes, so 3 entries are 6 bytes to skip; an ID of 255 is the longest
    // its one-byte length can state.
    const Case cases[] = {
        {"24-bit top first", 24, true, 0, 0, 0},
        {"24-bit bottom first", 24, false, 0, 0, 0},
        {"24-bit with an ID", 24, true, 7, 0, 0},
        {"24-bit with ID and 24-bit map", 24, false, 3, 4, 24},
        {"24-bit with 15-bit map", 24, true, 0, 3, 15},
        {"24-bit with 16-bit map", 24, false, 0, 5, 16},
        {"32-bit bottom first with 32-bit map", 32, false, 0, 2, 32},
        {"32-bit top first with an ID", 32, true, 255, 0, 0},
        {"8-bit top first", 8, true, 0, 0, 0},
        {"8-bit bottom first with a 256-entry map", 8, false, 2, 256, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last checks want no errors and no warnings at all, so messages from an earlier case
        // must not linger.
        Messages().Clear();
        // The odd width gives rows of 5, 15 or 20 bytes, so an assumption that rows are a multiple
        // of four bytes long would show up in the 8 and 24 bit cases.
        Targa t = PatternTarga(5, 3, c.depth, 0, c.top_first);
        // A filler value for the ID: if the ID were not skipped, these bytes would turn up as the
        // first texels and the row comparison would fail.
        t.id.assign(static_cast<size_t>(c.id_length), 0xDD);
        t.map_type = c.map_length ? 1 : 0;
        t.map_length = c.map_length;
        t.map_bits = c.map_bits;
        // Each format goes into the same format, so texels arrive as stored.
        g_memory_texture_target.m_opaque_format = c.depth == 8 ? KVR_PIXELFORMAT_INDEX8 : KVR_PIXELFORMAT_RGB888;
        // c refers into the array, so the pointer difference is the case's index: the third case
        // becomes layout2. A name per case gives each its own file and its own texture.
        const std::string name = std::string("layout") + std::to_string(&c - cases);
        Put(std::string(c.depth == 8 ? kIndex8 : kRGB) + name + ".tga", t);
        // The 8-bit cases are keyed, and a key colour can only become a palette index when there
        // is a palette to search. Its colours do not matter here, so it is grey throughout.
        if (c.depth == 8) PutPalette({});

        KVR_Texture* tex = Texture(name.c_str());
        ASSERT_EQ(tex->EnsureDeviceTexture(0), 0);
        EXPECT_EQ(tex->m_width, 5);
        EXPECT_EQ(tex->m_height, 3);
        EXPECT_EQ(tex->m_mip_levels, 1);
        EXPECT_EQ(tex->m_first_file_level, 0);
        EXPECT_EQ((tex->m_flags & KVR_TEXTURE_ALPHA) != 0, c.depth == 32);
        KVR_MemoryDeviceTexture* mem = Memory(tex);
        ASSERT_NE(mem, nullptr);
        // Format numbers: 0 and 4 are the INDEX8 and RGB888 set above as the opaque format. A
        // 32-bit file gives the texture the alpha flag, so it takes the alpha format instead,
        // which this test leaves as the fixture has it.
        EXPECT_EQ(mem->m_format, c.depth == 8 ? 0 : c.depth == 24 ? 4 : 8);
        ASSERT_EQ(mem->LevelCount(), 1);
        ExpectCopiedLevel(*mem->GetLevel(0), t);
        // Only palette-index sources are keyed.
        EXPECT_EQ(tex->m_has_colour_key != 0, c.depth == 8);
        EXPECT_TRUE(Messages().errors.empty());
        EXPECT_TRUE(Messages().warnings.empty());
        // Once loaded, the device texture is kept.
        EXPECT_EQ(tex->GetDeviceTexture(0), mem);
    }
}

// Each case writes its own set of files and loads them afresh. A chain ends quietly at the first
// missing number, but a file that is present and does not fit the one before it fails the whole
// texture.
TEST_F(TextureLoad, MipChainsAreCheckedLevelByLevel)
{
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_RGB888;
    struct File {
        int level;
        int width, height, depth;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        int levels;           // 0: the load fails
        std::string warning;  // the one warning expected
    };
    // Each level must halve the last: 8 wide asks for 4, so 3 is refused. In the height case level
    // 1 passes (8 to 4) and level 2 fails (4 asks for 2, has 3). Width 4 allows the levels 4, 2
    // and 1, so a fourth file is one too many. Warnings are compared whole, letter for letter.
    const std::vector<Case> cases = {
        {"complete", {{0, 8, 4, 24}, {1, 4, 2, 24}, {2, 2, 1, 24}}, 3, ""},
        {"a level missing", {{0, 8, 4, 24}, {2, 2, 1, 24}}, 1, ""},
        {"width not half",
         {{0, 8, 8, 24}, {1, 3, 4, 24}},
         0,
         "MIPMAP: 'Textures\\RGB\\hull.1' - Inconsistant width (this=3,last=8)"},
        {"height not half",
         {{0, 8, 8, 24}, {1, 4, 4, 24}, {2, 2, 3, 24}},
         0,
         "MIPMAP: 'Textures\\RGB\\hull.2' - Inconsistant height (this=3,last=4)"},
        {"format changes",
         {{0, 8, 8, 24}, {1, 4, 4, 32}},
         0,
         "MIPMAP: 'Textures\\RGB\\hull.1' - Inconsistant texture format"},
        {"too many levels",
         {{0, 4, 4, 24}, {1, 2, 2, 24}, {2, 1, 1, 24}, {3, 0, 0, 24}},
         0,
         "MIPMAP: 'Textures\\RGB\\hull.tga' - Too many mipmap levels (width=4,mipmaps=4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Messages().Clear();
        // Level files of the previous case would otherwise be picked up as part of this chain; for
        // example, a leftover hull.2 would lengthen a chain that now has two files.
        std::filesystem::remove_all("Textures");
        std::vector<Targa> files;
        for (const File& f : c.files) {
            // Even levels are stored top row first and odd ones bottom first, so the row order has
            // to be taken from each file's own header. The level number also enters the pattern,
            // which makes a level filled from the wrong file visible.
            files.push_back(PatternTarga(f.width, f.height, f.depth, f.level, f.level % 2 == 0));
            // Level 0 carries the .tga extension; level n has the bare number as its extension,
            // such as hull.2.
            Put(std::string(kRGB) + "hull" + (f.level ? "." + std::to_string(f.level) : ".tga"), files.back());
        }
        const std::string name = "hull";
        // The -1 width, height and level count are filled in from the files. The "raw" textures
        // further down pass real values instead: 8, 4, 0, 2 there means 8x4, no flags, two levels.
        KVR_Texture* tex = new KVR_Texture(nullptr, name.c_str(), -1, -1, 0, -1);

        const int result = tex->EnsureDeviceTexture(0);
        if (c.levels == 0) {
            // EnsureDeviceTexture answers 0 for success and 1 for failure. A failure must leave no
            // half-filled device texture behind, and exactly one warning.
            EXPECT_EQ(result, 1);
            EXPECT_EQ(tex->m_device_textures[0], nullptr);
            EXPECT_EQ(Messages().warnings, std::vector<std::string>{c.warning});
        } else {
            ASSERT_EQ(result, 0);
            EXPECT_TRUE(Messages().warnings.empty());
            EXPECT_EQ(tex->m_mip_levels, c.levels);
            KVR_MemoryDeviceTexture* mem = Memory(tex);
            ASSERT_NE(mem, nullptr);
            ASSERT_EQ(mem->LevelCount(), c.levels);
            for (int level = 0; level < c.levels; ++level) {
                SCOPED_TRACE(level);
                ExpectCopiedLevel(*mem->GetLevel(level), files[static_cast<size_t>(level)]);
            }
        }
        delete tex;
    }
}

// Lower detail drops the largest files of the chain, so the texture becomes smaller and has fewer
// levels. A fresh texture per case is needed because the choice shows in the sizes recorded when
// the files are read.
TEST_F(TextureLoad, DetailDecidesTheFirstFileLevel)
{
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_RGB888;
    std::vector<Targa> files;
    for (int level = 0; level < 4; ++level) {
        // Four files of 16, 8, 4 and 2 texels square, kept in memory so that each device level can
        // be compared with the file it should have come from.
        files.push_back(PatternTarga(16 >> level, 16 >> level, 24, level));
        Put(std::string(kRGB) + "hull" + (level ? "." + std::to_string(level) : ".tga"), files.back());
    }
    KVR_EngineSettings settings;
    struct Case {
        i32 detail;
        u32 flags;
        i32 device;
        int start;
    };
    // With four files the first one used is 3 - detail, held at 0: detail 1 starts at level 2, and
    // detail 4 at level 0 just as detail 3 does. The full-detail flag and the software device both
    // start at level 0 even with detail 0.
    const Case cases[] = {
        {0, 0, KVR_DEVICE_DIRECTX7, 3}, {1, 0, KVR_DEVICE_DIRECTX7, 2},
        {2, 0, KVR_DEVICE_DIRECTX7, 1}, {3, 0, KVR_DEVICE_DIRECTX7, 0},
        {4, 0, KVR_DEVICE_DIRECTX7, 0}, {0, KVR_TEXTURE_FULL_DETAIL, KVR_DEVICE_DIRECTX7, 0},
        {0, 0, KVR_DEVICE_SOFTWARE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "detail " << c.detail << " flags " << c.flags << " device " << c.device);
        // Device type and detail must be in place before the texture is loaded, as the load reads
        // them to choose its first file.
        settings.m_device_type = c.device;
        engine->m_settings = &settings;
        engine->m_texture_detail = c.detail;
        KVR_Texture tex(nullptr, "hull", -1, -1, c.flags, -1);
        ASSERT_EQ(tex.EnsureDeviceTexture(0), 0);
        EXPECT_EQ(tex.m_first_file_level, c.start);
        // What remains of the chain: for detail 1 the start is 2, which leaves two levels, the
        // larger one 16 >> 2 = 4 texels wide.
        EXPECT_EQ(tex.m_mip_levels, 4 - c.start);
        EXPECT_EQ(tex.m_width, 16 >> c.start);
        EXPECT_EQ(tex.m_height, 16 >> c.start);
        KVR_MemoryDeviceTexture* mem = Memory(&tex);
        ASSERT_NE(mem, nullptr);
        for (int level = 0; level < 4 - c.start; ++level) {
            SCOPED_TRACE(level);
            // Device level 0 holds the first file kept, so file numbers are shifted by the start:
            // with start 2, device level 1 comes from hull.3.
            ExpectCopiedLevel(*mem->GetLevel(level), files[static_cast<size_t>(c.start + level)]);
        }
    }
    // The engine holds a plain pointer to the local settings object, so it has to be taken away
    // before that object goes out of scope.
    engine->m_settings = nullptr;
}

// The image type and the depth in the header alone decide the refusal. Type 2 is plain true colour
// and type 10 its run-length form.
TEST_F(TextureLoad, UnsupportedTargaFilesAreRefusedWithTheirTexts)
{
    struct Case {
        const char* what;
        int depth;
        u8 image_type;
        const char* error;
    };
    const Case cases[] = {
        {"run-length encoded", 24, 10, "Compressed TGA images are not currently supported.\n"},
        {"16-bit", 16, 2, "Unsupported TGA format.\n"},
        {"15-bit", 15, 2, "Unsupported TGA format.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Messages().Clear();
        Targa t = PatternTarga(4, 4, 24);
        // Only the header field changes; the file keeps the 48 pixel bytes of a 4x4 image at 24
        // bits. A 16-bit image needs just 32, so the refusal cannot come from missing pixels.
        t.depth = static_cast<u8>(c.depth);
        t.image_type = c.image_type;
        Put(std::string(kRGB) + "hull.tga", t);
        KVR_Texture tex(nullptr, "hull", -1, -1, 0, -1);
        EXPECT_EQ(tex.EnsureDeviceTexture(0), 1);
        EXPECT_EQ(tex.m_device_textures[0], nullptr);
        // The size is still the -1 given to the constructor: a refused file must not leave its
        // dimensions in the texture.
        EXPECT_EQ(tex.m_width, -1);
        // These refusals are reported as errors, not warnings, and the expected texts include the
        // line break at their end.
        EXPECT_EQ(Messages().errors, std::vector<std::string>{c.error});
        EXPECT_EQ(tex.Lock(0, nullptr, nullptr, 0), nullptr);
    }
}

// Covers a file that is short from the start, a header with an absurd size, and a file that
// shrinks between reading its information and loading its pixels. All three must fail with a
// message and without a device texture.
TEST_F(TextureLoad, CutFilesFailCleanly)
{
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_RGB888;
    Targa t = PatternTarga(4, 4, 24);
    t.id.assign(3, 0xDD);
    t.map_type = 1;
    t.map_length = 2;
    t.map_bits = 24;
    // The whole file is 18 header bytes, 3 of ID, 2 x 3 of colour map and 4 x 4 x 3 of pixels: 75
    // bytes. Sizes 0 to 17 therefore end in the header, 18 to 20 in the ID, 21 to 26 in the map
    // and 27 to 74 in the pixels.
    const std::vector<u8> whole = t.Bytes();
    // Cut at every byte: in the header, the ID, the colour map and the pixels.
    for (size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        Messages().Clear();
        WriteFileBytes(std::string(kRGB) + "hull.tga",
                       std::vector<u8>(whole.begin(), whole.begin() + static_cast<long>(size)));
        // Has to be a new texture for each size: a failure is remembered, so a reused one would
        // answer 1 without looking at the shorter or longer file.
        KVR_Texture tex(nullptr, "hull", -1, -1, 0, -1);
        EXPECT_EQ(tex.EnsureDeviceTexture(0), 1);
        EXPECT_EQ(tex.m_device_textures[0], nullptr);
        // Where the file ends decides which kind of message appears, so either list will do, but a
        // silent failure will not.
        EXPECT_FALSE(Messages().errors.empty() && Messages().warnings.empty());
    }

    // A header promising far more pixels than the file holds is refused before anything
    // is made for them.
    Messages().Clear();
    Targa huge = PatternTarga(2, 2, 32);
    // 65535 is the largest size a two-byte header field can hold, while the file still has the 2 x
    // 2 x 4 = 16 pixel bytes it was made with. The size asked for is 65535 x 65535 x 4 =
    // 17179344900, which does not fit in 32 bits and so must be computed in a wider type.
    huge.width = huge.height = 65535;
    Put(std::string(kRGB) + "huge.tga", huge);
    KVR_Texture hugeTexture(nullptr, "huge", -1, -1, 0, -1);
    EXPECT_EQ(hugeTexture.EnsureDeviceTexture(0), 1);
    EXPECT_EQ(hugeTexture.m_device_textures[0], nullptr);
    EXPECT_EQ(Messages().warnings,
              std::vector<std::string>{"TGA: 'Textures\\RGB\\huge.tga' - file ends before its "
                                       "pixels (16 of 17179344900 bytes)"});

    // A file cut after its information was read fails the load itself.
    Messages().Clear();
    WriteFileBytes(std::string(kRGB) + "hull.tga", whole);
    KVR_Texture tex(nullptr, "hull", -1, -1, 0, -1);
    // Reads sizes and level count without making a device texture. That separates the two steps,
    // so the file can be swapped before its pixels are read.
    ASSERT_EQ(tex.ReadMipmapInfo(), 0);
    // The pixels are the last part of the file, so dropping 5 bytes leaves 48 - 5 = 43 of them
    // while the header, ID and map stay intact.
    WriteFileBytes(std::string(kRGB) + "hull.tga", std::vector<u8>(whole.begin(), whole.end() - 5));
    EXPECT_EQ(tex.EnsureDeviceTexture(0), 1);
    EXPECT_EQ(tex.m_device_textures[0], nullptr);
    EXPECT_EQ(
        Messages().warnings,
        std::vector<std::string>{"TGA: 'Textures\\RGB\\hull.tga' - file ends before its pixels (43 of 48 bytes)"});
    // A whole file again: the failure is remembered, so nothing is read (nor reported)
    // until the device texture is released, as a device's eviction does; then the next
    // use loads it.
    WriteFileBytes(std::string(kRGB) + "hull.tga", whole);
    Messages().Clear();
    EXPECT_EQ(tex.EnsureDeviceTexture(0), 1);
    EXPECT_TRUE(Messages().warnings.empty());
    // Releasing clears the remembered failure even though the failed load left no device texture
    // to release.
    tex.ReleaseDeviceTexture(0);
    EXPECT_EQ(tex.EnsureDeviceTexture(0), 0);
    ASSERT_NE(Memory(&tex), nullptr);
    ExpectCopiedLevel(*Memory(&tex)->GetLevel(0), t);
}

// A 24-bit file stands in when the index folder has none, and its texels are matched to the
// nearest palette entries. The second half checks that an index file, when present, is copied
// without any such matching.
TEST_F(TextureLoad, IndexTexturesFallBackToTheRGBFile)
{
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_INDEX8;
    PutPalette({{0, {0, 0, 0}}, {5, {255, 0, 0}}, {9, {0, 255, 0}}, {200, {10, 20, 30}}, {255, {255, 255, 255}}});
    // Texels are palette colours (stored blue, green, red).
    Targa t;
    t.width = 4;
    t.height = 2;
    t.depth = 24;
    t.top_first = false;
    // Each pair is the palette index expected and the three file bytes, blue first. The first five
    // are exact palette colours; the last three are slightly off, such as bytes 31, 21, 11 (red
    // 11, green 21, blue 31), which must still find entry 200 at (10, 20, 30).
    const std::vector<std::pair<int, std::vector<u8>>> texels = {
        {5, {0, 0, 255}}, {9, {0, 255, 0}}, {200, {30, 20, 10}}, {255, {255, 255, 255}},
        {0, {0, 0, 0}},   {9, {0, 250, 5}}, {5, {3, 0, 252}},    {200, {31, 21, 11}},
    };
    for (const auto& texel : texels) t.pixels.insert(t.pixels.end(), texel.second.begin(), texel.second.end());
    Put(std::string(kRGB) + "hull.tga", t);

    KVR_Texture* tex = Texture();
    ASSERT_EQ(tex->EnsureDeviceTexture(0), 0);
    EXPECT_TRUE(Contains(Messages().warnings, "Couldn't find index texture 'hull', using rgb."));
    KVR_MemoryDeviceTexture* mem = Memory(tex);
    ASSERT_NE(mem, nullptr);
    const KVR_MemoryDeviceTexture::Level& level = *mem->GetLevel(0);
    // One byte per texel although the file had three, which shows the rows were converted and not
    // copied.
    ASSERT_EQ(level.m_pitch, 4 + kPadding);
    for (int i = 0; i < 8; ++i) {
        // i walks the texels in file order. For i = 5, x is 1 and the stored row is 1; since the
        // file is bottom first, that is level row 0.
        const int x = i % 4, stored = i / 4;
        const int y = 1 - stored;  // bottom row first
        EXPECT_EQ(level.m_pixels[static_cast<size_t>(y) * level.m_pitch + x], texels[static_cast<size_t>(i)].first)
            << "texel " << i;
    }
    EXPECT_EQ(tex->m_has_colour_key, 0u);  // an RGB source has no key

    // An index texture that is there is used without a warning.
    Messages().Clear();
    Targa indexed = PatternTarga(4, 2, 8);
    Put(std::string(kIndex8) + "deck.tga", indexed);
    // A different name from the one above, because that texture is already loaded and would not
    // look for files again.
    KVR_Texture* deck = Texture("deck");
    ASSERT_EQ(deck->EnsureDeviceTexture(0), 0);
    EXPECT_TRUE(Messages().warnings.empty());
    ExpectCopiedLevel(*Memory(deck)->GetLevel(0), indexed);
}

TEST_F(TextureLoad, NamesOfAnyLengthFindTheirFiles)
{
    // The folder and the name are put together before the level's file name is made; a
    // name may itself hold folders, as long as the file system lets a path be.
    PutPalette({});
    // A backslash separates the parts, as in the loader's own paths. Each part is 200 characters,
    // short enough for one name in common file systems, while the name as a whole is 401.
    const std::string folders = std::string(200, 'f') + "\\" + std::string(200, 'g');
    struct Case {
        const char* what;
        std::string name;
        bool index8;
    };
    // Lengths are chosen around folder plus name: the 16 characters of the index folder make 39
    // and 40 with the first two names, and the 13 of the RGB folder make 40 and 53 with the next
    // two. Distinct letters keep the cases' files and textures apart.
    const Case cases[] = {
        {"23 characters in the index folder", std::string(23, 'a'), true},
        {"24 characters in the index folder", std::string(24, 'b'), true},
        {"27 characters in the RGB folder", std::string(27, 'c'), false},
        {"40 characters in the RGB folder", std::string(40, 'd'), false},
        {"two folders of 200 characters", folders, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Messages().Clear();
        g_memory_texture_target.m_opaque_format = c.index8 ? KVR_PIXELFORMAT_INDEX8 : KVR_PIXELFORMAT_XRGB8888;
        std::string file = (c.index8 ? kIndex8 : kRGB) + c.name;
        // The loader accepts the backslash inside a name, but the test writes its files through a
        // path with forward slashes.
        std::replace(file.begin(), file.end(), '\\', '/');
        const int depth = c.index8 ? 8 : 24;
        Put(file + ".tga", PatternTarga(4, 4, depth));
        // A second level makes the test cover the numbered file name as well as the .tga one; the
        // level count of 2 below fails if the long name is cut short for either.
        Put(file + ".1", PatternTarga(2, 2, depth, 1));
        KVR_Texture* tex = Texture(c.name.c_str());
        ASSERT_EQ(tex->EnsureDeviceTexture(0), 0);
        EXPECT_EQ(tex->m_width, 4);
        EXPECT_EQ(tex->m_mip_levels, 2);
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        EXPECT_TRUE(Messages().warnings.empty()) << ::testing::PrintToString(Messages().warnings);
    }

    // The longest name a file carries names no file that can exist: the texture is one
    // whose files are missing.
    Messages().Clear();
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_XRGB8888;
    // A single path component of 65535 characters is far beyond what file systems allow, so
    // opening it fails. That has to be treated like an absent file, without a message.
    const std::string longest(65535, 'z');
    EXPECT_EQ(Texture(longest.c_str())->EnsureDeviceTexture(0), 1);
    // Prints the number of messages and not their text, which could contain the 65535-character
    // name.
    EXPECT_TRUE(Messages().errors.empty()) << Messages().errors.size();
    EXPECT_TRUE(Messages().warnings.empty()) << Messages().warnings.size();
}

TEST_F(TextureLoad, FilesAndFormatsThatCannotMeetFailWithAWarning)
{
    // An 8-bit file found in the RGB folder for a texture that is not 8-bit.
    Put(std::string(kRGB) + "hull.tga", PatternTarga(4, 4, 8));
    // This format sends the loader to the RGB folder, where the 8-bit file lies. The 5 in the
    // expected text is the number of this format.
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_XRGB8888;
    KVR_Texture* tex = Texture();
    EXPECT_EQ(tex->EnsureDeviceTexture(0), 1);
    EXPECT_EQ(tex->m_device_textures[0], nullptr);
    EXPECT_EQ(Messages().warnings,
              std::vector<std::string>{
                  "TEXTURE: 'Textures\\RGB\\hull.tga' - an 8-bit file can't be loaded into pixel format 5"});

    // No format for the texture on the head.
    Messages().Clear();
    Put(std::string(kRGB) + "deck.tga", PatternTarga(4, 4, 24));
    // The file itself is fine, so the failure comes from the missing format alone. The warning
    // accordingly names the texture and not a file.
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_NONE;
    KVR_Texture* deck = Texture("deck");
    EXPECT_EQ(deck->EnsureDeviceTexture(0), 1);
    EXPECT_EQ(deck->m_device_textures[0], nullptr);
    EXPECT_EQ(Messages().warnings, std::vector<std::string>{"TEXTURE: 'deck' - no pixel format for this texture"});
    EXPECT_TRUE(Messages().errors.empty());
}

// The key depends on both ends: an 8-bit source has one, a 24-bit source has none, and a 32-bit
// source has one only where the destination cannot store alpha.
TEST_F(TextureLoad, ColourKeysFollowTheSourceAndDestination)
{
    // Both possible keys have an exact entry, magenta at 50 and black at 60. The grey of the other
    // entries keeps the two from being confused when packed as an index.
    PutPalette({{50, {255, 0, 255}}, {60, {0, 0, 0}}});
    g_colour_key = KVR_Colour::Magenta;
    struct Case {
        int depth;
        KVR_PixelFormat format;
        u32 flags;
        bool keyed;
        bool black;  // the key is black rather than g_colour_key
    };
    // ARGB8888, ARGB4444 and ARGB1555 keep the file's alpha, so no key is needed; the six formats
    // without alpha mark transparency with the key colour. A screen-relative texture uses black
    // for it, whatever g_colour_key says.
    const Case cases[] = {
        {8, KVR_PIXELFORMAT_INDEX8, 0, true, false},
        {24, KVR_PIXELFORMAT_XRGB8888, 0, false, false},
        {24, KVR_PIXELFORMAT_RGB565, 0, false, false},
        {32, KVR_PIXELFORMAT_ARGB8888, 0, false, false},
        {32, KVR_PIXELFORMAT_ARGB4444, 0, false, false},
        {32, KVR_PIXELFORMAT_ARGB1555, 0, false, false},
        {32, KVR_PIXELFORMAT_INDEX8, 0, true, false},
        {32, KVR_PIXELFORMAT_RGB332, 0, true, false},
        {32, KVR_PIXELFORMAT_RGB565, 0, true, false},
        {32, KVR_PIXELFORMAT_RGB555, 0, true, false},
        {32, KVR_PIXELFORMAT_RGB888, 0, true, false},
        {32, KVR_PIXELFORMAT_XRGB8888, 0, true, false},
        {32, KVR_PIXELFORMAT_XRGB8888, KVR_TEXTURE_SCREEN_RELATIVE, true, true},
        {32, KVR_PIXELFORMAT_RGB565, KVR_TEXTURE_SCREEN_RELATIVE, true, true},
        {32, KVR_PIXELFORMAT_INDEX8, KVR_TEXTURE_SCREEN_RELATIVE, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.depth << "-bit into " << c.format << " flags " << c.flags);
        Messages().Clear();
        // 32-bit files give the texture the alpha flag, so they take the alpha format.
        g_memory_texture_target.m_opaque_format = c.format;
        g_memory_texture_target.m_alpha_format = c.format;
        // The folder changes with the format, and the depth changes from case to case, so a file
        // left by an earlier case could otherwise be loaded in place of this one.
        std::filesystem::remove_all("Textures");
        const Targa t = PatternTarga(4, 2, c.depth);
        Put(std::string(c.format == KVR_PIXELFORMAT_INDEX8 ? kIndex8 : kRGB) + "hull.tga", t);

        KVR_Texture tex(nullptr, "hull", -1, -1, c.flags, -1);
        ASSERT_EQ(tex.EnsureDeviceTexture(0), 0);
        KVR_MemoryDeviceTexture* mem = Memory(&tex);
        ASSERT_NE(mem, nullptr);
        EXPECT_EQ(tex.m_has_colour_key != 0, c.keyed);
        EXPECT_EQ(mem->m_has_colour_key, c.keyed);
        // Without a key there is no key value to compare, and the texel checks below would have no
        // meaning.
        if (!c.keyed) continue;
        const KVR_Colour& key = c.black ? KVR_Colour::Black : KVR_Colour::Magenta;
        EXPECT_EQ(tex.m_colour_key, key);
        // The texture keeps the key as a colour, while its device texture keeps the value packed
        // for its own format: for INDEX8 that is 50 for magenta and 60 for black.
        EXPECT_EQ(mem->m_colour_key, key.ToPixel(c.format));
        // An 8-bit file has no alpha, so there is no transparent texel to look at.
        if (c.depth != 32) continue;
        // Transparent texels (alpha 0 at even x) carry exactly the key, so keyed drawing
        // hides them; opaque ones keep their colour.
        const KVR_MemoryDeviceTexture::Level& level = *mem->GetLevel(0);
        const int bytes = BytesPerPixel(c.format);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x) {
                // Cuts out one stored row with its padding, so the offsets below count from the
                // start of that row.
                const std::vector<u8> row(level.m_pixels.begin() + static_cast<long>(y * level.m_pitch),
                                          level.m_pixels.begin() + static_cast<long>((y + 1) * level.m_pitch));
                // Packed values are stored low byte first. In RGB565, for instance, texel 3 is
                // read from bytes 6 and 7 of the row.
                const u32 pixel = LittleEndian(row, static_cast<size_t>(x * bytes), bytes);
                if (x % 2 == 0) {
                    EXPECT_EQ(pixel, mem->m_colour_key) << x << "," << y;
                } else {
                    // An opaque texel equal to the key would vanish when drawn, so it must differ
                    // after conversion too, even in the narrow formats.
                    EXPECT_NE(pixel, mem->m_colour_key) << x << "," << y;
                }
            }
        }
    }
}

// The files change after their information was read, so the chain check has already passed and the
// load itself has to notice that a level no longer matches.
TEST_F(TextureLoad, LevelsMustFitTheDeviceTexture)
{
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_RGB888;
    Put(std::string(kRGB) + "hull.tga", PatternTarga(8, 8, 24));
    Put(std::string(kRGB) + "hull.1", PatternTarga(4, 4, 24, 1));

    struct Case {
        const char* what;
        std::string file;
        Targa replacement;
        std::string warning;
    };
    const Case cases[] = {
        {"level 0 grew", "hull.tga", PatternTarga(16, 16, 24),
         "MIPMAP: 'Textures\\RGB\\hull.tga' - level 0 is 16x16, its texture level 8x8"},
        {"level 1 shrank", "hull.1", PatternTarga(4, 2, 24, 1),
         "MIPMAP: 'Textures\\RGB\\hull.1' - level 1 is 4x2, its texture level 4x4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Messages().Clear();
        KVR_Texture tex(nullptr, "hull", -1, -1, 0, -1);
        // Records 8x8 with two levels from the good files, which fixes the level sizes at 8x8 and
        // 4x4. Replacing a file before this call would test the chain check instead.
        ASSERT_EQ(tex.ReadMipmapInfo(), 0);
        ASSERT_EQ(tex.m_mip_levels, 2);
        // Kept so that the original can be put back at the end of the pass; the second case needs
        // a good level 0 to get as far as level 1.
        const std::vector<u8> saved = ReadFileBytes(std::string(kRGB) + c.file);
        Put(std::string(kRGB) + c.file, c.replacement);
        EXPECT_EQ(tex.EnsureDeviceTexture(0), 1);
        EXPECT_EQ(tex.m_device_textures[0], nullptr);
        EXPECT_EQ(Messages().warnings, std::vector<std::string>{c.warning});
        WriteFileBytes(std::string(kRGB) + c.file, saved);
    }
}

// Three sizes are in play: the one recorded in the texture, the one in the files and the one the
// device texture really has. Resize changes the first and normally the third, and loading again
// returns all of them to the second.
TEST_F(TextureLoad, ResizedTexturesLoadAgainAtTheFilesSize)
{
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_RGB888;
    const Targa t = PatternTarga(8, 8, 24);
    Put(std::string(kRGB) + "hull.tga", t);
    KVR_Texture* tex = Texture();
    ASSERT_EQ(tex->EnsureDeviceTexture(0), 0);

    tex->Resize(0, 4, 4);
    EXPECT_EQ(tex->m_width, 4);
    EXPECT_EQ(tex->m_height, 4);
    EXPECT_EQ(tex->m_file_width, 8);
    // Fetched after the resize and not used beyond the release further down, where the device
    // texture that owns this level goes away.
    const KVR_MemoryDeviceTexture::Level& small = *Memory(tex)->GetLevel(0);
    ASSERT_EQ(small.m_width, 4);
    // Three bytes per texel, so m_pitch + 3 in the loop below is row 1, texel 1. Halving from 8 to
    // 4 takes it from 1 x 8 / 4 = 2 in both directions.
    ASSERT_EQ(small.m_pitch, 4 * 3 + kPadding);
    // Nearest texels of the scaled top level: (1, 1) comes from (2, 2).
    for (int c = 0; c < 3; ++c) EXPECT_EQ(small.m_pixels[small.m_pitch + 3 + c], TexelByte(2, 2, c, 0));

    // The size of a head without a device texture is not touched.
    tex->Resize(1, 2, 2);
    // Both heads share the one recorded width, so a resize for head 1, which holds nothing, must
    // leave head 0's 4 in place.
    EXPECT_EQ(tex->m_width, 4);

    // Made again (after the device let it go), it is made and filled at the files' size.
    tex->ReleaseDeviceTexture(0);
    ASSERT_EQ(tex->EnsureDeviceTexture(0), 0);
    EXPECT_EQ(tex->m_width, 8);
    ExpectCopiedLevel(*Memory(tex)->GetLevel(0), t);
    EXPECT_TRUE(Messages().warnings.empty());
    EXPECT_TRUE(Messages().errors.empty());

    // A resize the device texture could not do changes the recorded size only; pixels
    // are still reached within what the device texture holds.
    tex->Resize(0, 0, 0);
    EXPECT_EQ(tex->m_width, 0);
    EXPECT_EQ(Memory(tex)->GetLevel(0)->m_width, 8);
    // Pixels are written between Lock and Unlock. The lock must succeed here although the recorded
    // size is now 0 x 0.
    ASSERT_NE(tex->Lock(0, nullptr, nullptr, 0), nullptr);
    const u8 white[4] = {0, 0xFF, 0xFF, 0xFF};
    // The last texel of the 8x8 level. Checking the position against the recorded width of 0 would
    // reject it; the bounds have to come from the device texture.
    tex->SetPixel(0, 7, 7, white);
    tex->Unlock(0);
    const KVR_MemoryDeviceTexture::Level& level = *Memory(tex)->GetLevel(0);
    // Row 7, and within it byte 7 x 3 = 21, the first byte of texel 7.
    EXPECT_EQ(level.m_pixels[7 * level.m_pitch + 21], 0xFF);
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(TextureLoad, EachHeadHasItsOwnDeviceTexture)
{
    Put(std::string(kRGB) + "hull.tga", PatternTarga(4, 4, 24));
    Put(std::string(kIndex8) + "hull.tga", PatternTarga(4, 4, 8));
    PutPalette({});
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_RGB888;
    KVR_Texture* tex = Texture();
    // Loads head 1 alone, so that the next check can show head 0 was not filled along with it.
    ASSERT_EQ(tex->EnsureDeviceTexture(1), 0);
    EXPECT_EQ(tex->m_device_textures[0], nullptr);
    ASSERT_NE(Memory(tex, 1), nullptr);
    EXPECT_EQ(Memory(tex, 1)->m_format, KVR_PIXELFORMAT_RGB888);
    // The valid heads are 0 and 1. A head on either side of that range is answered with the
    // failure code before it can index the array.
    EXPECT_EQ(tex->EnsureDeviceTexture(2), 1);
    EXPECT_EQ(tex->EnsureDeviceTexture(-1), 1);
    // This request is what loads head 0: GetDeviceTexture makes the device texture when it is not
    // there yet.
    EXPECT_EQ(tex->GetDeviceTexture(0), tex->m_device_textures[0]);
    EXPECT_NE(tex->m_device_textures[0], tex->m_device_textures[1]);
    tex->ReleaseDeviceTexture(1);
    EXPECT_EQ(tex->m_device_textures[1], nullptr);
    EXPECT_NE(tex->m_device_textures[0], nullptr);
}

// A failure is remembered per head, apart from the information read from the files, which both
// heads share. Follow which of the two each step resets: releasing a head clears that head's
// failure, and ReadMipmapInfo clears both.
TEST_F(TextureLoad, AFailedLoadIsRememberedUntilTheTextureIsReleasedOrReadAgain)
{
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_RGB888;
    // A 64 x 64 level 0 whose level 1 is 31 x 32.
    Put(std::string(kRGB) + "hull.tga", PatternTarga(64, 64, 24));
    Put(std::string(kRGB) + "hull.1", PatternTarga(31, 32, 24, 1));
    KVR_Texture* tex = Texture();
    // Three calls in each of five passes reach the failed texture, yet the files may be read and
    // reported just once.
    for (int use = 0; use < 5; ++use) {
        EXPECT_EQ(tex->EnsureDeviceTexture(0), 1);
        EXPECT_EQ(tex->GetDeviceTexture(0), nullptr);
        EXPECT_EQ(tex->Lock(0, nullptr, nullptr, 0), nullptr);
    }
    // Read and reported once, by the first use.
    EXPECT_EQ(Messages().warnings,
              std::vector<std::string>{"MIPMAP: 'Textures\\RGB\\hull.1' - Inconsistant width (this=31,last=64)"});
    EXPECT_TRUE(Messages().errors.empty());
    // A device reports it once too, whoever met the failure first.
    EXPECT_TRUE(tex->FailureToReport(0));
    EXPECT_FALSE(tex->FailureToReport(0));
    // The file information is the same for both heads.
    EXPECT_EQ(tex->EnsureDeviceTexture(1), 1);
    // Head 1 fails on the information already known to be bad, so the count stays at the one
    // warning from head 0.
    EXPECT_EQ(Messages().warnings.size(), 1u);

    // Without reading again, mended files are not seen.
    Put(std::string(kRGB) + "hull.1", PatternTarga(32, 32, 24, 1));
    EXPECT_EQ(tex->EnsureDeviceTexture(0), 1);
    // Released (as a device's eviction does), head 0 loads again; head 1 still does not.
    tex->ReleaseDeviceTexture(0);
    EXPECT_FALSE(tex->FailureToReport(0));
    // The information had failed, so after the release it is read again and the mended level 1 is
    // found.
    ASSERT_EQ(tex->EnsureDeviceTexture(0), 0);
    ASSERT_NE(Memory(tex), nullptr);
    EXPECT_EQ(Memory(tex)->LevelCount(), 2);
    // The files are good by now, but head 1's own failure is still remembered, since only head 0
    // was released.
    EXPECT_EQ(tex->EnsureDeviceTexture(1), 1);

    // A load that fails after the information was read: also read once.
    Put(std::string(kRGB) + "hull.1", PatternTarga(31, 32, 24, 1));
    // The information is valid this time and a release does not discard it. That is why the same
    // bad file now gives the level-size warning below and not the inconsistent-width one from
    // before.
    tex->ReleaseDeviceTexture(0);
    Messages().Clear();
    for (int use = 0; use < 3; ++use) EXPECT_EQ(tex->EnsureDeviceTexture(0), 1);
    EXPECT_EQ(Messages().warnings,
              std::vector<std::string>{"MIPMAP: 'Textures\\RGB\\hull.1' - level 1 is 31x32, its texture level 32x32"});
    // Reading the information again forgets the failures of both heads.
    Put(std::string(kRGB) + "hull.1", PatternTarga(32, 32, 24, 1));
    ASSERT_EQ(tex->ReadMipmapInfo(), 0);
    EXPECT_EQ(tex->EnsureDeviceTexture(0), 0);
    EXPECT_EQ(tex->EnsureDeviceTexture(1), 0);
    // Still the one warning counted above: neither of the two successful loads adds another.
    EXPECT_EQ(Messages().warnings.size(), 1u);

    // A texture without files is looked for once.
    KVR_Texture* missing = Texture("nowhere");
    Messages().Clear();
    // Absence is remembered like any other failure. The file that appears afterwards is ignored
    // until the release, and none of these steps produces a warning.
    for (int use = 0; use < 3; ++use) EXPECT_EQ(missing->EnsureDeviceTexture(0), 1);
    Put(std::string(kRGB) + "nowhere.tga", PatternTarga(4, 4, 24));
    EXPECT_EQ(missing->EnsureDeviceTexture(0), 1);
    missing->ReleaseDeviceTexture(0);
    EXPECT_EQ(missing->EnsureDeviceTexture(0), 0);
    EXPECT_TRUE(Messages().warnings.empty());
}

// A maker that records what it was asked for.
struct MakerLog {
    // The -1 values cannot be mistaken for a real request, so a check on them fails plainly if the
    // maker was not called.
    int calls = 0;
    i32 format = -1, width = -1, height = -1, levels = -1;
    u32 flags = 0;
};
// A maker is installed as a plain function without any data of its own, so what it records has to
// be global. The test resets it before use.
MakerLog g_maker_log;

KVR_DeviceTexture* LoggingMaker(KVR_Device* device, i32 head, i32 format, i32 width, i32 height, i32 levels, u32 flags)
{
    ++g_maker_log.calls;
    g_maker_log.format = format;
    g_maker_log.width = width;
    g_maker_log.height = height;
    g_maker_log.levels = levels;
    g_maker_log.flags = flags;
    (void)device;
    (void)head;
    // Returns a real memory texture so that the load can go on to fill its levels after the
    // request has been recorded.
    return new KVR_MemoryDeviceTexture(format, width, height, levels, flags, 0);
}

KVR_DeviceTexture* FailingMaker(KVR_Device*, i32, i32, i32, i32, i32, u32) { return nullptr; }

// Checks what a load asks of the installed maker, then what happens when the maker returns
// nothing.
TEST_F(TextureLoad, DeviceTexturesComeFromTheInstalledMaker)
{
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_RGB565;
    // Deliberately different from the opaque format: the RGB555 seen by the maker shows that the
    // device-format flag selects the back buffer's format.
    g_memory_texture_target.m_back_buffer_format = KVR_PIXELFORMAT_RGB555;
    Put(std::string(kRGB) + "hull.tga", PatternTarga(8, 4, 24));
    Put(std::string(kRGB) + "hull.1", PatternTarga(4, 2, 24, 1));
    g_maker_log = MakerLog();
    KVR_SetDeviceTextureMaker(LoggingMaker);
    KVR_Texture* tex = Texture("hull", KVR_TEXTURE_DEVICE_FORMAT | KVR_TEXTURE_SYSTEM_MEMORY);
    ASSERT_EQ(tex->EnsureDeviceTexture(0), 0);
    EXPECT_EQ(g_maker_log.calls, 1);
    EXPECT_EQ(g_maker_log.format, KVR_PIXELFORMAT_RGB555);
    EXPECT_EQ(g_maker_log.width, 8);
    EXPECT_EQ(g_maker_log.height, 4);
    EXPECT_EQ(g_maker_log.levels, 2);
    // The flags reach the maker as they were given; a 24-bit file adds no alpha flag to them.
    EXPECT_EQ(g_maker_log.flags, KVR_TEXTURE_DEVICE_FORMAT | KVR_TEXTURE_SYSTEM_MEMORY);

    // A device that can make nothing leaves the texture unusable.
    KVR_SetDeviceTextureMaker(FailingMaker);
    KVR_Texture* deck = Texture("hull2");
    // The file is written after the texture was created, which works because files are looked for
    // at the first load and not at creation.
    Put(std::string(kRGB) + "hull2.tga", PatternTarga(8, 4, 24));
    EXPECT_EQ(deck->EnsureDeviceTexture(0), 1);
    EXPECT_EQ(deck->m_device_textures[0], nullptr);
}

// Rows handed to UploadLevel in a format no converter table reads (anything but 3- and
// 4-byte texels going into another format) are refused, never read past the row.
TEST_F(TextureLoad, UploadRefusesSourcesNoConverterReads)
{
    struct Case {
        KVR_PixelFormat source, destination;
    };
    // The last pair has one byte per texel on both sides. Equal size is not enough for a plain
    // copy; the formats themselves must be the same.
    const Case cases[] = {
        {KVR_PIXELFORMAT_INDEX8, KVR_PIXELFORMAT_XRGB8888},
        {KVR_PIXELFORMAT_INDEX8, KVR_PIXELFORMAT_RGB565},
        {KVR_PIXELFORMAT_RGB565, KVR_PIXELFORMAT_XRGB8888},
        {KVR_PIXELFORMAT_RGB332, KVR_PIXELFORMAT_INDEX8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.source << " into " << c.destination);
        Messages().Clear();
        g_memory_texture_target.m_opaque_format = c.destination;
        KVR_Texture tex(nullptr, "raw", 4, 2, 0, 1);
        // Makes the device texture from the sizes given above and leaves it unfilled. No file is
        // involved, so whatever appears in the level can only come from UploadLevel.
        tex.CreateDeviceTexture(0);
        ASSERT_NE(Memory(&tex), nullptr);
        // Exactly the rows the source format holds, and not a byte more.
        const std::vector<u8> rows(static_cast<size_t>(4 * 2 * BytesPerPixel(c.source)), 0x5A);
        // Reads from memory in place of a file. The buffer is exactly 4 x 2 texels in the source
        // format, 8 bytes for INDEX8 and 16 for RGB565, and stays alive until the stream is
        // closed.
        KVR_BinaryFileStream stream;
        ASSERT_EQ(stream.OpenMemory(rows.data(), rows.size(), "raw"), 0);
        EXPECT_EQ(tex.UploadLevel(stream, c.source, c.destination, 0, 0, 0, 4, 2), 1);
        stream.Close();
        EXPECT_EQ(Messages().warnings.size(), 1u);
        // -1 means no level is locked. A refusal must not leave the texture locked, on the device
        // side or in the texture's own pointer.
        EXPECT_EQ(Memory(&tex)->m_locked_level, -1);
        EXPECT_EQ(tex.m_locked_pixels, nullptr);
        for (u8 b : Memory(&tex)->GetLevel(0)->m_pixels) ASSERT_EQ(b, 0);
    }
}

// Rows handed to UploadLevel beyond the level the device texture holds are refused, never
// written past it or into the bytes that pad its rows.
TEST_F(TextureLoad, UploadRefusesRowsPastTheLevel)
{
    struct Case {
        const char* what;
        i32 level, width, height;
    };
    // The levels are 8x4 and 4x2. Six rows overrun the four of level 0; nine texels need 27 bytes
    // where the row has 24 before its padding; and four rows overrun the two of level 1.
    const Case cases[] = {
        {"two rows too many", 0, 8, 6},
        {"a texel too wide", 0, 9, 4},
        {"level 1 given the top's height", 1, 4, 4},
    };
    // The same format on both sides means no conversion is needed, so only the size can be the
    // reason for refusal.
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_RGB888;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Messages().Clear();
        KVR_Texture tex(nullptr, "raw", 8, 4, 0, 2);
        tex.CreateDeviceTexture(0);
        ASSERT_NE(Memory(&tex), nullptr);
        // Holds all the rows the call claims, for example 9 x 4 x 3 = 108 bytes, so the refusal
        // cannot come from a stream that ends early.
        const std::vector<u8> rows(static_cast<size_t>(c.width * c.height * 3), 0x5A);
        KVR_BinaryFileStream stream;
        ASSERT_EQ(stream.OpenMemory(rows.data(), rows.size(), "raw"), 0);
        EXPECT_EQ(
            tex.UploadLevel(stream, KVR_PIXELFORMAT_RGB888, KVR_PIXELFORMAT_RGB888, 0, c.level, 0, c.width, c.height),
            1);
        stream.Close();
        EXPECT_EQ(Messages().warnings.size(), 1u);
        EXPECT_EQ(Memory(&tex)->m_locked_level, -1);
        // Looks at both levels, because rows written past one could land in the other, and at
        // whole buffers, so the padding is covered too.
        for (i32 k = 0; k < 2; ++k)
            for (u8 b : Memory(&tex)->GetLevel(k)->m_pixels) ASSERT_EQ(b, 0) << "level " << k;
    }
}

// Transparent texels of a palette-index texture are the palette index the key colour
// itself gives, the one its colour key packs to, even when that index was remembered
// from an earlier palette.
TEST_F(TextureLoad, TransparentIndexTexelsCarryTheKeysOwnIndex)
{
    std::vector<std::vector<u8>> table(256, {0x80, 0x80, 0x80});
    table[50] = {255, 0, 255};
    WriteFileBytes("Drovan.pal", PaletteBytes(table));
    // Magenta is shared by the whole program and may already remember an index. Clearing it makes
    // the next line search this test's palette and remember 50.
    KVR_Colour::Magenta.ResetPaletteIndex();
    ASSERT_EQ(KVR_Colour::Magenta.GetPaletteIndex(), 50u);
    // Another palette replaces the first; the key colour keeps the index it had.
    delete[] engine->m_palette;
    // With no palette in place, the GetPalette call below reads the file again; otherwise the
    // engine would go on using the first table.
    engine->m_palette = nullptr;
    table[50] = {0x80, 0x80, 0x80};
    // From here a fresh search for magenta gives 70 while the remembered index is 50. Texels and
    // key agree only if both take the index from the same place.
    table[70] = {255, 0, 255};
    WriteFileBytes("Drovan.pal", PaletteBytes(table));
    ASSERT_NE(engine->GetPalette(), nullptr);
    g_colour_key = KVR_Colour::Magenta;

    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_INDEX8;
    g_memory_texture_target.m_alpha_format = KVR_PIXELFORMAT_INDEX8;
    Put(std::string(kIndex8) + "hull.tga", PatternTarga(4, 2, 32));
    KVR_Texture tex(nullptr, "hull", -1, -1, 0, -1);
    const int result = tex.EnsureDeviceTexture(0);
    // Done before the first check that could end the test, so the index from the replaced palette
    // cannot stay in the shared colour and mislead later tests.
    KVR_Colour::Magenta.ResetPaletteIndex();
    ASSERT_EQ(result, 0);
    KVR_MemoryDeviceTexture* mem = Memory(&tex);
    ASSERT_NE(mem, nullptr);
    ASSERT_TRUE(mem->m_has_colour_key);
    const KVR_MemoryDeviceTexture::Level& level = *mem->GetLevel(0);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; x += 2) {  // alpha 0 at even x
            // Compared with the device texture's key and not with a literal index: drawing hides a
            // texel only when the two are equal.
            EXPECT_EQ(level.m_pixels[static_cast<size_t>(y) * level.m_pitch + static_cast<size_t>(x)],
                      mem->m_colour_key)
                << x << "," << y;
        }
    }
}

TEST_F(TextureLoad, FoldersAndLevelFilesAreFoundIgnoringCase)
{
    PutPalette({});
    const Targa top = PatternTarga(4, 4, 24), half = PatternTarga(2, 2, 24, 1);
    // Folder, name and extension each differ in case from what the loader asks for, and the two
    // level files differ from each other, so every part of the path has to be matched without
    // regard to case.
    Put("textures/rgb/HULL.TGA", top);
    Put("textures/rgb/Hull.1", half);
    const Targa indexed = PatternTarga(4, 2, 8);
    Put("textures/INDEX8/Deck.Tga", indexed);

    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_RGB888;
    KVR_Texture* hull = Texture("hull");
    ASSERT_EQ(hull->EnsureDeviceTexture(0), 0);
    EXPECT_EQ(hull->m_mip_levels, 2);
    ExpectCopiedLevel(*Memory(hull)->GetLevel(0), top);
    ExpectCopiedLevel(*Memory(hull)->GetLevel(1), half);

    // Switching the format sends the second texture to the index folder, whose name is also
    // written in another case.
    g_memory_texture_target.m_opaque_format = KVR_PIXELFORMAT_INDEX8;
    KVR_Texture* deck = Texture("deck");
    ASSERT_EQ(deck->EnsureDeviceTexture(0), 0);
    ExpectCopiedLevel(*Memory(deck)->GetLevel(0), indexed);
    EXPECT_TRUE(Messages().warnings.empty());
    EXPECT_TRUE(Messages().errors.empty());
}

// A head's device as far as textures see it: its size and its texture formats.
class SizedDevice : public KVR_Device {
public:
    SizedDevice(f32 width, f32 height, KVR_PixelFormat format) : KVR_Device(0)
    {
        m_width = width;
        m_height = height;
        // All three formats are the same, so the load gets this one whichever of them the
        // texture's flags select.
        m_opaque_format = m_alpha_format = m_back_buffer_format = format;
    }
    i32 Initialise() override { return 0; }
    i32 InitialiseRendering() override { return 0; }
    bool IsReady() override { return true; }
    bool ChooseTextureFormats() override { return false; }
    // Does nothing, so the test has to release its texture by hand where a real device would evict
    // it.
    void EvictAllTextures(bool, bool) override {}
    KVR_Sprite* SetCursor(KVR_Sprite*, bool) override { return nullptr; }
    void SetGamma(f32) override {}
    void SetTexture(KVR_Texture*) override {}
    void RefreshDisplay() override {}
    void FlipToGDISurface() override {}
    void ReleaseSurfaces() override {}
    i32 GetDeviceType() override { return 2; }
};

// A screen-relative texture is scaled from a 640x480 screen to the size of its head's device, both
// on the first load and after a release.
TEST_F(TextureLoad, ScreenRelativeTexturesFollowTheDeviceSize)
{
    const Targa t = PatternTarga(8, 8, 24);
    Put(std::string(kRGB) + "panel.tga", t);
    // 1000 / 640 x 8 = 12.5 and 700 / 480 x 8 = 11.67, both truncated.
    SizedDevice device(1000.0f, 700.0f, KVR_PIXELFORMAT_RGB888);
    // The engine now points at a local object. Up to the line that clears this pointer, results
    // are only stored and not asserted, since an early return would leave it dangling.
    engine->m_devices[0] = &device;
    KVR_Texture* tex = Texture("panel", KVR_TEXTURE_SCREEN_RELATIVE);
    const int first = tex->EnsureDeviceTexture(0);
    // Let go again after the device is taken away: nothing else may reach it.
    tex->ReleaseDeviceTexture(0);
    // The second load must start again from the file's 8x8. Scaling the 12x11 of the first load
    // once more would give a different size.
    const int again = tex->EnsureDeviceTexture(0);
    const i32 width = tex->m_width, height = tex->m_height;
    engine->m_devices[0] = nullptr;

    ASSERT_EQ(first, 0);
    ASSERT_EQ(again, 0);
    EXPECT_EQ(width, 12);
    EXPECT_EQ(height, 11);
    EXPECT_EQ(tex->m_file_width, 8);
    EXPECT_EQ(tex->m_file_height, 8);
    const KVR_MemoryDeviceTexture::Level& level = *Memory(tex)->GetLevel(0);
    EXPECT_EQ(level.m_width, 12);
    EXPECT_EQ(level.m_height, 11);
    // Nearest texels of the file's image: (11, 10) comes from (7, 7).
    for (int c = 0; c < 3; ++c) {
        // Row 10, texel 11 at three bytes each. Going back to the file, 11 x 8 / 12 = 7.33 and 10
        // x 8 / 11 = 7.27, both cut to 7.
        EXPECT_EQ(level.m_pixels[10 * level.m_pitch + 11 * 3 + static_cast<size_t>(c)], TexelByte(7, 7, c, 0));
    }
    EXPECT_TRUE(Messages().warnings.empty());
    EXPECT_TRUE(Messages().errors.empty());
}

}  // namespace
}  // namespace files_test
