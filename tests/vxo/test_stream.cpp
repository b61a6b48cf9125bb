// Streams: the byte slots, the object-file primitives, the matrix repair and the Targa
// header, with the failures a reader and writer must see.
#include <cstring>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "VxoSupport.h"

using vxo_test::Bytes;
using vxo_test::EngineTest;
using vxo_test::Messages;
using vxo_test::ReadFileBytes;
using vxo_test::WriteFileBytes;

namespace {

// Adds nothing to EngineTest beyond a suite name. Most tests lay out the expected bytes by hand
// and read them through OpenMemory; those about writing or the read buffer use real files in tmp.
class StreamTest : public EngineTest {};

TEST_F(StreamTest, PrimitivesAreLittleEndianAndReadBack)
{
    const std::string path = tmp / "p.bin";
    Matrix34 m = g_matrix34_identity;
    // These numbers are exact in binary and the rows have unit length, so ReadMatrix has nothing
    // to repair and the matrix can be compared for equality.
    m.SetTranslation(1.5f, -2.0f, 3.25f);
    {
        KVR_BinaryFileStream s;
        ASSERT_EQ(s.OpenWrite(path.c_str()), 0);
        EXPECT_EQ(s.m_version, 1.8f);
        s.WriteU8(0xAB);
        s.WriteU16(0x1234);
        s.WriteF32(1.0f);
        s.WriteBool(true);
        s.WriteString("abc");
        // Text is written as a two-byte length and its characters, without a closing zero. Null
        // and the empty text both become a length of 0.
        s.WriteString(nullptr);
        s.WriteString("");
        s.WriteMatrix(m);
        s.Close();
        EXPECT_FALSE(s.m_failed);
    }
    Bytes want;
    want.U8(0xAB).U16(0x1234).F32(1.0f).U8(1).Str("abc").U16(0).U16(0).Matrix(m);
    const std::vector<u8> got = ReadFileBytes(path);
    ASSERT_EQ(got, want.b);
    // Checked on the raw bytes, so the order does not rest on the Bytes helper. The first value
    // fills offset 0, and 0x1234 follows with its low byte first.
    EXPECT_EQ(got[1], 0x34);
    EXPECT_EQ(got[2], 0x12);

    KVR_BinaryFileStream s;
    ASSERT_EQ(s.OpenRead(path.c_str()), 0);
    EXPECT_EQ(s.ReadU8(), 0xAB);
    EXPECT_EQ(s.ReadU16(), 0x1234);
    EXPECT_EQ(s.ReadF32(), 1.0f);
    bool flag = false;
    s.ReadBool(flag);
    EXPECT_TRUE(flag);
    char* text = s.ReadString();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    // The text from ReadString belongs to the caller and is released with delete[].
    delete[] text;
    EXPECT_EQ(s.ReadString(), nullptr);  // NULL and "" are one and the same in a file
    EXPECT_EQ(s.ReadString(), nullptr);
    Matrix34 back;
    s.ReadMatrix(back);
    EXPECT_EQ(back, m);
    EXPECT_FALSE(s.HasFailed());
    // Reading exactly up to the end leaves nothing over and is not a failure; it takes a read
    // beyond the end to set the flag.
    EXPECT_EQ(s.BytesLeft(), 0);
    s.Close();
    EXPECT_TRUE(Messages().Problems().empty());
}

TEST_F(StreamTest, ReadingPastTheEndGivesBytes255AndFails)
{
    const u8 data[3] = {1, 2, 3};
    KVR_BinaryFileStream s;
    ASSERT_EQ(s.OpenMemory(data, sizeof data, "mem"), 0);
    // The bytes 1 and 2 give 0x0201. The next value finds just the byte 3 for its low half and
    // gets 255 for the high half.
    EXPECT_EQ(s.ReadU16(), 0x0201);
    EXPECT_FALSE(s.HasFailed());
    EXPECT_EQ(s.ReadU16(), 0xFF03);  // one real byte, one past the end
    EXPECT_TRUE(s.IsEOF());
    EXPECT_TRUE(s.HasFailed());
    EXPECT_EQ(s.ReadU16(), 0xFFFF);
    s.Close();

    KVR_BinaryFileStream empty;
    // A null pointer with a size of 0 opens without error, and the failure comes with the first
    // read.
    ASSERT_EQ(empty.OpenMemory(nullptr, 0, "empty"), 0);
    EXPECT_EQ(empty.ReadU8(), 255);
    EXPECT_TRUE(empty.HasFailed());
    empty.Close();
}

TEST_F(StreamTest, StringLongerThanTheRestOfTheFileFailsWithoutReadingIt)
{
    Bytes b;
    // The length promises 60000 characters where five are left. ReadString returns null, so the
    // caller has nothing to release.
    b.U16(60000).Raw("short", 5);
    KVR_BinaryFileStream s;
    ASSERT_EQ(s.OpenMemory(b.b.data(), b.size(), "mem"), 0);
    EXPECT_EQ(s.ReadString(), nullptr);
    EXPECT_TRUE(s.HasFailed());
    s.Close();
}

// Text that ends at its first byte would be written back as no string: it reads as none.
TEST_F(StreamTest, StringsOfAZeroByteFirstReadAsNoString)
{
    Bytes b;
    // The sizes are given because the texts contain zero bytes. The closing 9 is a marker: it is
    // read in the right place only if both strings used up their full three bytes.
    b.U16(3).Raw("\0ab", 3).U16(3).Raw("a\0b", 3).U8(9);
    KVR_BinaryFileStream s;
    ASSERT_EQ(s.OpenMemory(b.b.data(), b.size(), "mem"), 0);
    EXPECT_EQ(s.ReadString(), nullptr);
    char* text = s.ReadString();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "a");
    delete[] text;
    EXPECT_EQ(s.ReadU8(), 9);  // every byte of both was read
    EXPECT_FALSE(s.HasFailed());
    s.Close();
}

TEST_F(StreamTest, CountsAreBoundedByWhatIsLeft)
{
    std::vector<u8> data(100, 0);
    KVR_BinaryFileStream s;
    ASSERT_EQ(s.OpenMemory(data.data(), data.size(), "mem"), 0);
    s.ReadU32();
    EXPECT_EQ(s.BytesLeft(), 96);
    // 2 times 48 is 96, exactly what is left, and passes. 3 times 33 is 99, which is too much, and
    // the refusal also marks the stream as failed.
    EXPECT_TRUE(s.CheckCount(2, 48));
    EXPECT_FALSE(s.HasFailed());
    EXPECT_FALSE(s.CheckCount(3, 33));
    EXPECT_TRUE(s.HasFailed());
    s.Close();
}

TEST_F(StreamTest, OverlongStringsAndCountsAreRefusedNotTruncated)
{
    const std::string path = tmp / "long.bin";
    KVR_BinaryFileStream s;
    ASSERT_EQ(s.OpenWrite(path.c_str()), 0);
    // 65535 is the largest length or count that two bytes can hold, so these two writes are the
    // last that fit and the two with 65536 must fail.
    s.WriteString(std::string(65535, 'x').c_str());
    s.WriteCount(65535);
    EXPECT_FALSE(s.m_failed);
    s.WriteString(std::string(65536, 'y').c_str());
    EXPECT_TRUE(s.m_failed);
    // Cleared by hand so that the next check sees the failure of WriteCount and not the one left
    // by the string.
    s.m_failed = false;
    s.WriteCount(65536);
    EXPECT_TRUE(s.m_failed);
    // Only the two that fit were written: 2 + 65535 bytes and 2 bytes.
    ASSERT_EQ(std::fflush(s.m_file), 0);
    EXPECT_EQ(std::ftell(s.m_file), 2 + 65535 + 2);
    s.Close();
    // A stream that failed leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(StreamTest, WritesThatCannotReachTheDiskAreSeen)
{
    KVR_BinaryFileStream s;
    // On Linux this device opens like a file but refuses what is written to it as if the disk were
    // full. The error may stay hidden in a buffer until Close, so the flag is checked after it.
    ASSERT_EQ(s.OpenWrite("/dev/full"), 0);
    std::vector<u8> block(1 << 16, 0x5A);
    s.WriteBlock(block.data(), static_cast<u32>(block.size()));
    s.Close();
    EXPECT_TRUE(s.m_failed);

    KVR_BinaryFileStream missing;
    EXPECT_EQ(missing.OpenRead((tmp / "absent.bin").c_str()), 1);
    // Opening for writing does not make the folders that are missing from the path; it returns 1.
    EXPECT_EQ(missing.OpenWrite((tmp / "no/such/folder/x.bin").c_str()), 1);
}

TEST_F(StreamTest, MatrixRowsOffUnitLengthAreNormalisedWithOneWarning)
{
    struct Case {
        const char* label;
        Matrix34 in;
        bool repaired;
    };
    // Only the first row is more than 0.01 off, yet the third, of length 1.005, must come out at
    // length 1 too. One bad row has all three normalised.
    const Matrix34 scaled = {{2, 0, 0, 0, 1, 0, 0, 0, 1.005f, 4, 5, 6}};
    const Matrix34 within = {{0.995f, 0, 0, 0, 1.005f, 0, 0, 0, 1, 4, 5, 6}};
    // The second row has length 1, as 0.36 + 0.64 = 1, though it is not at right angles to the
    // first. Lengths decide and angles do not, so the matrix stays as it is.
    const Matrix34 sheared = {{1, 0, 0, 0.6f, 0.8f, 0, 0, 0, 1, 0, 0, 0}};
    const Matrix34 long2 = {{1, 0, 0, 0, 1, 0, 0, 0.6f, 0.9f, 0, 0, 0}};
    const Case cases[] = {
        {"rows 2, 1, 1.005", scaled, true},
        {"rows within 0.01", within, false},
        {"sheared unit rows", sheared, false},
        {"row 2 of length 1.08", long2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Messages().Clear();
        Bytes b;
        b.Matrix(c.in);
        KVR_BinaryFileStream s;
        ASSERT_EQ(s.OpenMemory(b.b.data(), b.size(), "ship.vxo"), 0);
        Matrix34 out;
        s.ReadMatrix(out);
        s.Close();
        if (!c.repaired) {
            // Within the tolerance the values come back exactly as written, not nearly so, and
            // without a warning.
            EXPECT_EQ(out, c.in);
            EXPECT_TRUE(Messages().warnings.empty());
            continue;
        }
        ASSERT_EQ(Messages().warnings.size(), 1u);
        EXPECT_EQ(Messages().warnings[0], "'ship.vxo' contains non-orthogonal matrix - transform will be normalized.");
        for (int row = 0; row < 3; ++row) {
            const Vector3 r = out.GetRow(row);
            const Vector3 orig = c.in.GetRow(row);
            EXPECT_NEAR(r.Length(), 1.0f, 1e-6f);
            // Direction kept: the repaired row is the original one scaled.
            EXPECT_NEAR(Dot(r, orig), orig.Length(), 1e-5f);
        }
        // The translation is not part of the repair and must not be scaled with the rows.
        EXPECT_EQ(out.GetTranslation(), c.in.GetTranslation());
    }
}

TEST_F(StreamTest, MatricesReadFiniteOrFailTheStream)
{
    struct Case {
        const char* label;
        Matrix34 in;
        bool fails;
        Matrix34 want;  // when it reads
    };
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 tiny = 1e-40f;  // its square is below the smallest single-precision value
    // A zero row has no direction and stays zero. The square of 3e30 is about 9e60, past the
    // single-precision range, and that of the tiny entry vanishes, so lengths taken in single
    // precision would lose both rows; they must still come out as unit rows.
    const Case cases[] = {
        {"zero row", {{1, 0, 0, 0, 0, 0, 0, 0, 1, 4, 5, 6}}, false, {{1, 0, 0, 0, 0, 0, 0, 0, 1, 4, 5, 6}}},
        {"zero row and a long row",
         {{2, 0, 0, 0, 0, 0, 0, 0, 1, 4, 5, 6}},
         false,
         {{1, 0, 0, 0, 0, 0, 0, 0, 1, 4, 5, 6}}},
        {"tiny row", {{1, 0, 0, 0, tiny, 0, 0, 0, 1, 0, 0, 0}}, false, {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}}},
        {"huge row", {{1, 0, 0, 0, 0, 3e30f, 0, 0, 1, 0, 0, 0}}, false, {{1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}}},
        {"infinite entry", {{inf, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}}, true, {}},
        {"infinite translation", {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, -inf, 0}}, true, {}},
        {"not a number", {{1, 0, 0, 0, 1, 0, 0, 0, nan, 0, 0, 0}}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Messages().Clear();
        Bytes b;
        // The 7 is a marker behind the matrix. It must be read even after a matrix that failed, so
        // a bad entry does not stop the reading half way.
        b.Matrix(c.in).U8(7);
        KVR_BinaryFileStream s;
        ASSERT_EQ(s.OpenMemory(b.b.data(), b.size(), "ship.vxo"), 0);
        Matrix34 out;
        s.ReadMatrix(out);
        EXPECT_EQ(s.HasFailed(), c.fails);
        EXPECT_EQ(s.ReadU8(), 7);  // all twelve floats were read
        s.Close();
        if (c.fails) continue;
        for (f32 v : out.m) ASSERT_TRUE(std::isfinite(v));
        EXPECT_EQ(out, c.want);
        // Each of the finite cases has a row that is not of unit length, the zero row included,
        // and gives one warning however many rows are off.
        EXPECT_EQ(Messages().warnings.size(), 1u);
    }
}

// An 18-byte Targa header followed by whatever the case adds.
Bytes TgaHeader(u8 idLength, u8 type, u16 mapLength, u8 mapBits, u16 w, u16 h, u8 depth, u8 descriptor)
{
    // The fields follow the Targa layout: ten bytes up to the two origins, two each for width and
    // height after them, then depth and descriptor. The second byte says whether there is a colour
    // map and is 1 when mapLength is not 0.
    Bytes b;
    b.U8(idLength).U8(mapLength ? 1 : 0).U8(type).U16(0).U16(mapLength).U8(mapBits).U16(0).U16(0).U16(w).U16(h);
    b.U8(depth).U8(descriptor);
    return b;
}

TEST_F(StreamTest, TargaHeaderCases)
{
    struct Case {
        const char* label;
        Bytes header;
        size_t skipped;  // bytes of ID and colour map before the first pixel
        int result;
        const char* error;
        KVR_PixelFormat format;
        int width, height, bottomUp;
    };
    // Bit 0x20 of the descriptor means that the top row comes first, so bottomUp is 0 with it and
    // 1 without. The 256 map entries of 24 bits take 768 bytes, which come after the 12 of the ID.
    const Case cases[] = {
        {"palette bottom-up", TgaHeader(0, 1, 0, 0, 32, 16, 8, 0x00), 0, 0, nullptr, 0, 32, 16, 1},
        {"rgb top-down", TgaHeader(0, 2, 0, 0, 4, 2, 24, 0x20), 0, 0, nullptr, 4, 4, 2, 0},
        {"argb", TgaHeader(0, 2, 0, 0, 1, 1, 32, 0x28), 0, 0, nullptr, 8, 1, 1, 0},
        {"id and colour map skipped", TgaHeader(12, 1, 256, 24, 8, 8, 8, 0x20), 12 + 768, 0, nullptr, 0, 8, 8, 0},
        // 15-bit entries are stored in two bytes each.
        {"15-bit colour map", TgaHeader(0, 1, 16, 15, 2, 2, 8, 0x00), 32, 0, nullptr, 0, 2, 2, 1},
        {"depth 16", TgaHeader(0, 2, 0, 0, 8, 8, 16, 0), 0, 1, "Unsupported TGA format.\n", 255, -1, -1, -1},
        {"compressed", TgaHeader(0, 10, 0, 0, 64, 32, 24, 0), 0, 1,
         "Compressed TGA images are not currently supported.\n", 4, 64, 32, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Messages().Clear();
        Bytes file = c.header;
        // The filler differs from the pixel, so reading 0x42 afterwards proves that exactly the ID
        // and the colour map were skipped.
        for (size_t i = 0; i < c.skipped; ++i) file.U8(0xEE);
        file.U8(0x42);  // the first pixel
        KVR_BinaryFileStream s;
        ASSERT_EQ(s.OpenMemory(file.b.data(), file.size(), "t.tga"), 0);
        KVR_PixelFormat format = -1;
        // The values start at -1 to show what a refused header leaves alone: the orientation in
        // both cases, and the size as well for depth 16.
        int w = -1, h = -1, bottomUp = -1;
        EXPECT_EQ(s.ReadTGAHeader(format, w, h, bottomUp), c.result);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(bottomUp, c.bottomUp);
        if (c.error) {
            ASSERT_EQ(Messages().errors.size(), 1u);
            EXPECT_EQ(Messages().errors[0], c.error);
        } else {
            EXPECT_TRUE(Messages().errors.empty());
            EXPECT_EQ(s.ReadU8(), 0x42);
        }
        s.Close();
    }
}

TEST_F(StreamTest, PositionsAndSkipping)
{
    Bytes b;
    b.U8(1).U8(2).U8(3).U8(4).U8(5);
    KVR_BinaryFileStream s;
    ASSERT_EQ(s.OpenMemory(b.b.data(), b.size(), "mem"), 0);
    s.ReadU8();
    // Remembers the place after the first byte, which SetPos below returns to. The reads then give
    // 2, skip 3, give 4, and give 2 again.
    s.GetPos();
    EXPECT_EQ(s.ReadU8(), 2);
    s.Skip(1);
    EXPECT_EQ(s.ReadU8(), 4);
    s.SetPos();
    EXPECT_EQ(s.ReadU8(), 2);
    u8 block[3] = {};
    // The result is the number of whole blocks: 1 when all the bytes were there and 0 when they
    // were not, whatever the block's size.
    EXPECT_EQ(s.ReadBlock(block, 3), 1u);
    EXPECT_EQ(block[2], 5);
    EXPECT_EQ(s.ReadBlock(block, 1), 0u);
    EXPECT_TRUE(s.HasFailed());
    s.Close();
}

// Reading goes through a block buffer: reads, blocks, skips and saved positions that
// cross its edges give the file's bytes in place, and the end of the file is met as before.
TEST_F(StreamTest, LargeFilesReadThroughTheBufferGiveEveryByteInPlace)
{
    std::vector<u8> data(200000);
    // With i * 7 alone the bytes would repeat every 256, and data taken from the wrong buffer
    // could look right. The slow second term makes places 65536 apart differ.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7 + i / 251);
    const std::string path = tmp / "large.bin";
    WriteFileBytes(path, data);
    KVR_BinaryFileStream s;
    ASSERT_EQ(s.OpenRead(path.c_str()), 0);
    // The test's own count of where the stream should be. expectBytes compares from there, moves
    // it on and checks it against BytesLeft; skips and jumps have to adjust it by hand.
    long pos = 0;
    auto expectBytes = [&](const u8* got, size_t n) {
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], data[static_cast<size_t>(pos) + i]) << "at " << pos + i;
        pos += static_cast<long>(n);
        EXPECT_EQ(s.BytesLeft(), static_cast<long>(data.size()) - pos);
    };
    u8 small[8];
    std::vector<u8> block(120000);

    // Eight bytes from 65530 reach to 65538 and so cross the edge at 65536.
    s.Skip(65530);  // up to the first buffer's edge, then across it
    pos = 65530;
    s.Read(small, 8);
    expectBytes(small, 8);
    s.GetPos();
    const long saved = pos;
    ASSERT_EQ(s.ReadBlock(block.data(), 100000), 1u);  // larger than the buffer
    expectBytes(block.data(), 100000);
    s.Read(small, 3);
    expectBytes(small, 3);
    s.SetPos();
    pos = saved;
    EXPECT_EQ(s.ReadU16(), static_cast<u16>(data[saved] | (data[saved + 1] << 8)));
    pos += 2;
    // From 65540 back to 65500, which lies before the edge again, so a skip must also work
    // backwards out of the current buffer.
    s.Skip(-40);
    pos -= 40;
    s.Read(small, 5);
    expectBytes(small, 5);
    EXPECT_FALSE(s.HasFailed());

    // The end: a block longer than what is left fails but keeps the bytes it found.
    s.Skip(static_cast<i32>(data.size() - 10) - static_cast<i32>(pos));
    pos = static_cast<long>(data.size()) - 10;
    std::fill(block.begin(), block.end(), 0x11);
    // Twelve bytes are asked for and ten are left. The 0x11 filled in before shows that nothing is
    // written behind the tenth.
    EXPECT_EQ(s.ReadBlock(block.data(), 12), 0u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(block[i], data[data.size() - 10 + i]);
    EXPECT_EQ(block[10], 0x11);
    EXPECT_TRUE(s.IsEOF());
    EXPECT_TRUE(s.HasFailed());
    EXPECT_EQ(s.BytesLeft(), 0);
    EXPECT_EQ(s.ReadU8(), 255);
    // A skip clears the end-of-file flag, as a seek does; the failure stays.
    s.Skip(-4);
    EXPECT_FALSE(s.IsEOF());
    EXPECT_TRUE(s.HasFailed());
    EXPECT_EQ(s.ReadU8(), data[data.size() - 4]);
    s.Close();
}

// Bulk reads give what as many single reads give: across the buffer's edge (also a value
// split by it), and past the end of the file with the same fill, flags and failure.
TEST_F(StreamTest, BulkReadsMatchSingleReadsAcrossTheBufferAndAtTheEnd)
{
    // The file ends 37 bytes after the edge, so short reads can meet both the edge and the end.
    std::vector<u8> data(65536 + 37);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 13 + i / 97);
    const std::string path = tmp / "bulk.bin";
    WriteFileBytes(path, data);
    struct Case {
        long start;
        u32 count;
    };
    // Starts that put a value across the edge (odd offsets) and that run past the end.
    const Case cases[] = {{65500, 20}, {65501, 20}, {65535, 3}, {65536 - 40, 30}, {65536 + 20, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        KVR_BinaryFileStream bulk, single;
        ASSERT_EQ(bulk.OpenRead(path.c_str()), 0);
        ASSERT_EQ(single.OpenRead(path.c_str()), 0);
        bulk.Skip(static_cast<i32>(c.start));
        single.Skip(static_cast<i32>(c.start));
        // The two arrays start with different values, so an entry that the bulk read leaves
        // unwritten shows up as a difference.
        std::vector<f32> got(c.count, -1.0f), want(c.count);
        bulk.ReadF32s(got.data(), c.count);
        for (u32 i = 0; i < c.count; ++i) want[i] = single.ReadF32();
        // Compared as bytes, because a float read past the end is four bytes of 255. That is not a
        // number, which does not equal even itself.
        EXPECT_EQ(std::memcmp(got.data(), want.data(), 4 * c.count), 0);
        EXPECT_EQ(bulk.HasFailed(), single.HasFailed());
        EXPECT_EQ(bulk.IsEOF(), single.IsEOF());
        EXPECT_EQ(bulk.BytesLeft(), single.BytesLeft());

        // Back to one byte before the start, for u16 values split the other way.
        const long at = static_cast<long>(data.size()) - bulk.BytesLeft();
        const i32 back = -static_cast<i32>(at - c.start) - 1;
        bulk.Skip(back);
        single.Skip(back);
        std::vector<u16> got16(c.count, 0x1234), want16(c.count);
        bulk.ReadU16s(got16.data(), c.count);
        for (u32 i = 0; i < c.count; ++i) want16[i] = single.ReadU16();
        EXPECT_EQ(got16, want16);
        EXPECT_EQ(bulk.BytesLeft(), single.BytesLeft());
        bulk.Close();
        single.Close();
    }
}

TEST_F(StreamTest, TextStreamWritesAndReadsTheSameBytes)
{
    const std::string path = tmp / "t.txt";
    KVR_TextFileStream w;
    ASSERT_EQ(w.OpenWrite(path.c_str()), 0);
    EXPECT_EQ(w.m_version, 1.8f);
    // Fifteen characters with both kinds of line ending. They must come back unchanged, so the
    // text stream does not translate line ends.
    w.Write("line 1\r\nline 2\n", 15);
    EXPECT_EQ(w.WriteBlock("end", 3), 1u);
    w.Close();
    KVR_TextFileStream r;
    ASSERT_EQ(r.OpenRead(path.c_str()), 0);
    // One byte more than is read, and zeroed, so the text has its closing zero.
    char text[19] = {};
    r.Read(text, 18);
    EXPECT_STREQ(text, "line 1\r\nline 2\nend");
    EXPECT_FALSE(r.HasFailed());
    // The eighteen bytes were the whole file, and it takes this further read to set the
    // end-of-file flag.
    r.Read(text, 1);
    EXPECT_TRUE(r.IsEOF());
    r.Close();
}

}  // namespace
