// Binary and text file streams and the object-file primitives built on their slots.
#include "KVR_Stream.h"

#include <climits>
#include <cstring>

#include "KVR_File.h"
#include "KVR_Report.h"
#include "Matrix34.h"

bool FileExists(const char* name)
{
    FILE* f = KVR_OpenFile(name, "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// ---------------------------------------------------------------------------------------
// Opening

int KVR_Stream::OpenFile(const char* name, const char* mode, bool forReading)
{
    m_name = name;
    m_failed = false;
    m_size = -1;
    m_file = KVR_OpenFile(name, mode);
    if (!m_file) return 1;
    if (forReading && std::fseek(m_file, 0, SEEK_END) == 0) {
        m_size = std::ftell(m_file);
        if (std::fseek(m_file, 0, SEEK_SET) != 0) m_size = -1;
    }
    return 0;
}

int KVR_BinaryFileStream::OpenWrite(const char* name)
{
    m_version = KVR_VXO_WRITE_VERSION;
    return OpenFile(name, "wb", false);
}

int KVR_BinaryFileStream::OpenRead(const char* name) { return OpenFile(name, "rb", true); }

int KVR_BinaryFileStream::OpenMemory(const void* data, size_t size, const char* name)
{
    m_name = name;
    m_failed = false;
    m_size = static_cast<long>(size);
    // fmemopen wants a buffer even for an empty block.
    static char empty[1];
    m_file = fmemopen(size ? const_cast<void*>(data) : empty, size ? size : 1, "rb");
    if (!m_file) return 1;
    if (!size) {
        // Consume the placeholder byte so the stream starts at its end.
        std::fgetc(m_file);
        m_size = 0;
    }
    return 0;
}

int KVR_TextFileStream::OpenWrite(const char* name)
{
    m_version = KVR_VXO_WRITE_VERSION;
    return OpenFile(name, "wt", false);
}

int KVR_TextFileStream::OpenRead(const char* name) { return OpenFile(name, "rt", true); }

void KVR_BinaryFileStream::Skip(i32 n)
{
    if (m_file && std::fseek(m_file, n, SEEK_CUR) != 0) m_failed = true;
}

// ---------------------------------------------------------------------------------------
// Slots. Both classes behave alike; only the open mode differs.

namespace {

void WriteBytes(KVR_Stream& s, const void* data, u32 n)
{
    const u8* p = static_cast<const u8*>(data);
    for (u32 i = 0; i < n; ++i) {
        if (!s.m_file || std::fputc(p[i], s.m_file) == EOF) s.m_failed = true;
    }
}

u32 WriteBlockBytes(KVR_Stream& s, const void* data, u32 n)
{
    if (n == 0) return 0;
    if (!s.m_file) {
        s.m_failed = true;
        return 0;
    }
    const u32 items = static_cast<u32>(std::fwrite(data, n, 1, s.m_file));
    if (items != 1) s.m_failed = true;
    return items;
}

void ReadBytes(KVR_Stream& s, void* data, u32 n)
{
    u8* p = static_cast<u8*>(data);
    for (u32 i = 0; i < n; ++i) {
        const int c = s.m_file ? std::fgetc(s.m_file) : EOF;
        if (c == EOF) s.m_failed = true;
        p[i] = static_cast<u8>(c == EOF ? 255 : c);
    }
}

u32 ReadBlockBytes(KVR_Stream& s, void* data, u32 n)
{
    if (n == 0) return 0;
    if (!s.m_file) {
        s.m_failed = true;
        return 0;
    }
    const u32 items = static_cast<u32>(std::fread(data, n, 1, s.m_file));
    if (items != 1) s.m_failed = true;
    return items;
}

void CloseFile(KVR_Stream& s)
{
    if (s.m_file && std::fclose(s.m_file) != 0) s.m_failed = true;
    s.m_file = nullptr;
}

bool FileAtEnd(KVR_Stream& s) { return !s.m_file || std::feof(s.m_file) != 0; }

void SavePosition(KVR_Stream& s)
{
    if (s.m_file && std::fgetpos(s.m_file, &s.m_saved_position) != 0) s.m_failed = true;
}

void RestorePosition(KVR_Stream& s)
{
    if (s.m_file && std::fsetpos(s.m_file, &s.m_saved_position) != 0) s.m_failed = true;
}

}  // namespace

void KVR_BinaryFileStream::Write(const void* data, u32 n) { WriteBytes(*this, data, n); }
u32 KVR_BinaryFileStream::WriteBlock(const void* data, u32 n) { return WriteBlockBytes(*this, data, n); }
void KVR_BinaryFileStream::Read(void* data, u32 n) { ReadBytes(*this, data, n); }
u32 KVR_BinaryFileStream::ReadBlock(void* data, u32 n)
{
    KVR_ASSERT(data != nullptr);
    if (!data) return 0;
    return ReadBlockBytes(*this, data, n);
}
void KVR_BinaryFileStream::Close() { CloseFile(*this); }
bool KVR_BinaryFileStream::IsEOF() { return FileAtEnd(*this); }
void KVR_BinaryFileStream::GetPos() { SavePosition(*this); }
void KVR_BinaryFileStream::SetPos() { RestorePosition(*this); }

void KVR_TextFileStream::Write(const void* data, u32 n) { WriteBytes(*this, data, n); }
u32 KVR_TextFileStream::WriteBlock(const void* data, u32 n) { return WriteBlockBytes(*this, data, n); }
void KVR_TextFileStream::Read(void* data, u32 n) { ReadBytes(*this, data, n); }
u32 KVR_TextFileStream::ReadBlock(void* data, u32 n)
{
    if (!data) return 0;
    return ReadBlockBytes(*this, data, n);
}
void KVR_TextFileStream::Close() { CloseFile(*this); }
bool KVR_TextFileStream::IsEOF() { return FileAtEnd(*this); }
void KVR_TextFileStream::GetPos() { SavePosition(*this); }
void KVR_TextFileStream::SetPos() { RestorePosition(*this); }

// ---------------------------------------------------------------------------------------
// Bounds

long KVR_Stream::BytesLeft()
{
    if (!m_file) return 0;
    if (m_size < 0) return LONG_MAX;  // not seekable: no bound known
    const long pos = std::ftell(m_file);
    if (pos < 0) return LONG_MAX;
    return pos >= m_size ? 0 : m_size - pos;
}

bool KVR_Stream::CheckCount(u64 count, u64 recordSize)
{
    const long left = BytesLeft();
    // count and recordSize come from u16 and u32 fields, so the product cannot overflow.
    if (count * recordSize > static_cast<u64>(left < 0 ? 0 : left)) {
        m_failed = true;
        return false;
    }
    return true;
}

bool KVR_Stream::HasFailed() { return m_failed || IsEOF(); }

// ---------------------------------------------------------------------------------------
// Primitives

void KVR_Stream::ReadBool(bool& out)
{
    u8 b = 0;
    Read(&b, 1);
    out = b != 0;
}

u8 KVR_Stream::ReadU8()
{
    u8 b = 0;
    Read(&b, 1);
    return b;
}

u16 KVR_Stream::ReadU16()
{
    u8 b[2];
    Read(b, 2);
    return static_cast<u16>(b[0] | (b[1] << 8));
}

u32 KVR_Stream::ReadU32()
{
    u8 b[4];
    Read(b, 4);
    return static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8) | (static_cast<u32>(b[2]) << 16) |
        (static_cast<u32>(b[3]) << 24);
}

f32 KVR_Stream::ReadF32()
{
    const u32 bits = ReadU32();
    f32 v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void KVR_Stream::WriteBool(bool value) { WriteU8(value ? 1 : 0); }

void KVR_Stream::WriteU8(u8 value) { Write(&value, 1); }

void KVR_Stream::WriteU16(u16 value)
{
    const u8 b[2] = {static_cast<u8>(value), static_cast<u8>(value >> 8)};
    Write(b, 2);
}

void KVR_Stream::WriteU32(u32 value)
{
    const u8 b[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
                     static_cast<u8>(value >> 24)};
    Write(b, 4);
}

void KVR_Stream::WriteF32(f32 value)
{
    u32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    WriteU32(bits);
}

void KVR_Stream::WriteCount(size_t count)
{
    if (count > 0xFFFF) {
        m_failed = true;
        return;
    }
    WriteU16(static_cast<u16>(count));
}

void KVR_Stream::WriteString(const char* s)
{
    const size_t length = s ? std::strlen(s) : 0;
    if (length > 0xFFFF) {
        // Cutting the length to 16 bits would write a different string.
        m_failed = true;
        return;
    }
    WriteU16(static_cast<u16>(length));
    if (length) WriteBlock(s, static_cast<u32>(length));
}

char* KVR_Stream::ReadString()
{
    const u16 length = ReadU16();
    if (length == 0 || m_failed) return nullptr;
    if (!CheckCount(length, 1)) return nullptr;
    char* s = new char[length + 1u];
    Read(s, length);
    s[length] = '\0';
    return s;
}

void KVR_Stream::WriteMatrix(const Matrix34& m)
{
    for (f32 v : m.m) WriteF32(v);
}

void KVR_Stream::ReadMatrix(Matrix34& out)
{
    for (f32& v : out.m) v = ReadF32();
    if (Matrix34::IsOrthonormal(out)) return;
    ReportWarning("'%s' contains non-orthogonal matrix - transform will be normalized.", m_name);
    for (int row = 0; row < 3; ++row) {
        f32* r = &out.m[row * 3];
        const f32 k = static_cast<f32>(
            InvSqrt(static_cast<f64>(r[0]) * r[0] + static_cast<f64>(r[1]) * r[1] + static_cast<f64>(r[2]) * r[2]));
        r[0] *= k;
        r[1] *= k;
        r[2] *= k;
    }
}

// ---------------------------------------------------------------------------------------
// Targa header

int KVR_Stream::ReadTGAHeader(KVR_PixelFormat& format, int& width, int& height, int& bottomUp)
{
    u8 h[18] = {};
    if (ReadBlock(h, sizeof h) != 1) {
        // Too short to hold a header: nothing in it can be trusted.
        format = 255;
        ReportError("Unsupported TGA format.\n");
        return 1;
    }
    const u8 idLength = h[0];
    const u8 imageType = h[2];
    const u16 mapLength = static_cast<u16>(h[5] | (h[6] << 8));
    const u8 mapEntryBits = h[7];
    const u16 w = static_cast<u16>(h[12] | (h[13] << 8));
    const u16 ht = static_cast<u16>(h[14] | (h[15] << 8));
    const u8 depth = h[16];
    const u8 descriptor = h[17];

    switch (depth) {
    case 8: format = KVR_PIXELFORMAT_INDEX8; break;
    case 24: format = KVR_PIXELFORMAT_RGB888; break;
    case 32: format = KVR_PIXELFORMAT_ARGB8888; break;
    default:
        format = 255;
        ReportError("Unsupported TGA format.\n");
        return 1;
    }
    width = w;
    height = ht;
    if (idLength) {
        u8 skipped[255];
        Read(skipped, idLength);
    }
    if (imageType > 8) {
        ReportError("Compressed TGA images are not currently supported.\n");
        return 1;
    }
    bottomUp = (descriptor & 0x20) ? 0 : 1;
    // Entries take whole bytes: 15-bit entries are stored in two.
    const i32 mapBytes = static_cast<i32>(mapLength) * ((mapEntryBits + 7) / 8);
    if (mapBytes > 0 && m_file && std::fseek(m_file, mapBytes, SEEK_CUR) != 0) m_failed = true;
    return 0;
}
