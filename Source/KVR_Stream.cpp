// Binary and text file streams and the object-file primitives built on their slots.
#include "KVR_Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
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

namespace {

// Reading is done in blocks of this size; larger reads go straight to the caller.
constexpr u32 kReadBlock = 64 * 1024;

// Temporary files of one process get different names even within one folder.
unsigned g_temp_counter = 0;

// Writes size bytes over the file at path, which then ends after them; false when any of
// it fails. The old contents are not cut first, so that no more room is needed than the
// new ones take beyond them.
bool OverwriteFile(const std::string& path, const char* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    if (ok && ::ftruncate(fd, static_cast<off_t>(size)) != 0) ok = false;
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

void KVR_Stream::ResetBuffer(long fileOffset)
{
    m_buffer_start = fileOffset;
    m_read_next = m_read_end = m_buffer.get();
}

int KVR_Stream::OpenFile(const char* name, const char* mode, bool forReading)
{
    m_name = name;
    m_failed = false;
    m_eof = false;
    m_size = -1;
    m_target_name.clear();
    m_temp_name.clear();
    m_write_at_close = false;
    ResetBuffer(0);
    if (!forReading) return OpenReplacing(name, mode);
    m_file = KVR_OpenFile(name, mode);
    if (!m_file) return 1;
    if (std::fseek(m_file, 0, SEEK_END) == 0) {
        m_size = std::ftell(m_file);
        if (std::fseek(m_file, 0, SEEK_SET) != 0) m_size = -1;
    }
    return 0;
}

// Writing over a file must not destroy it when the new contents cannot all be written
// (a full disk): they go to a new file beside it, which Close renames over the old one.
// Devices and pipes, and folders where no new file can be made, are written in place.
int KVR_Stream::OpenReplacing(const char* name, const char* mode)
{
    m_file = nullptr;
    if (!name || !mode) return 1;
    std::string target = KVR_ResolvePath(name, true);
    struct stat st;
    struct stat link;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    const bool linked = ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    // Devices and pipes, and links to no file yet, are opened as they always were.
    if ((exists && !S_ISREG(st.st_mode)) || (linked && !exists)) {
        m_file = std::fopen(target.c_str(), mode);
        return m_file ? 0 : 1;
    }
    if (exists) {
        // A link is followed, so that the file it names is the one replaced.
        if (linked) {
            if (char* real = ::realpath(target.c_str(), nullptr)) {
                target = real;
                std::free(real);
            }
        }
        // A file that could not be written in place is not replaced either.
        if (::access(target.c_str(), W_OK) != 0) return 1;
    }

    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(::getpid()), g_temp_counter++);
        temp = folder + "." + base + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        if (exists) {
            // No new file can be made beside the old one: the contents are gathered in
            // memory and written over it at Close, and only when all of them could be made.
            m_file = ::open_memstream(&m_memory, &m_memory_size);
            if (!m_file) return 1;
            m_target_name = target;
            m_write_at_close = true;
            return 0;
        }
        m_file = std::fopen(target.c_str(), mode);
        return m_file ? 0 : 1;
    }
    if (exists) {
        // The new file takes the old one's place, with its permissions and, where allowed,
        // its owner.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not the owner's to give: the new file stays ours.
        }
        ::fchmod(fd, st.st_mode & 07777);
    }
    m_file = ::fdopen(fd, mode);
    if (!m_file) {
        ::close(fd);
        ::unlink(temp.c_str());
        return 1;
    }
    m_target_name = target;
    m_temp_name = temp;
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
    m_eof = false;
    m_size = static_cast<long>(size);
    m_target_name.clear();
    m_temp_name.clear();
    m_write_at_close = false;
    ResetBuffer(0);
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

void KVR_BinaryFileStream::Skip(i32 n) { SkipBytes(n); }

// ---------------------------------------------------------------------------------------
// Slots. Both classes behave alike; only the open mode differs.

bool KVR_Stream::SyncBuffer()
{
    bool ok = true;
    const long position = m_buffer_start + static_cast<long>(BufferUsed());
    if (m_file && m_read_next < m_read_end) ok = std::fseek(m_file, position, SEEK_SET) == 0;
    if (ok) ResetBuffer(position);
    return ok;
}

bool KVR_Stream::FillBuffer()
{
    if (!m_file) return false;
    // The file's position: the buffer is used up when it is filled again.
    const long position = m_buffer_start + static_cast<long>(BufferFill());
    // Only what fread stores is ever read: zeroing the block would cost every opened file.
    if (!m_buffer) m_buffer = std::make_unique_for_overwrite<u8[]>(kReadBlock);
    ResetBuffer(position);
    m_read_end = m_buffer.get() + std::fread(m_buffer.get(), 1, kReadBlock, m_file);
    return m_read_end > m_read_next;
}

u32 KVR_Stream::TakeBytes(u8* out, u32 n)
{
    u32 done = 0;
    while (done < n) {
        const u32 held = static_cast<u32>(m_read_end - m_read_next);
        if (held) {
            const u32 k = held < n - done ? held : n - done;
            std::memcpy(out + done, m_read_next, k);
            m_read_next += k;
            done += k;
            continue;
        }
        if (!m_file) break;
        if (n - done >= kReadBlock) {
            // A large block goes straight from the file to the caller.
            ResetBuffer(m_buffer_start + static_cast<long>(BufferFill()));
            const size_t got = std::fread(out + done, 1, n - done, m_file);
            m_buffer_start += static_cast<long>(got);
            done += static_cast<u32>(got);
            break;
        }
        if (!FillBuffer()) break;
    }
    if (done < n && m_file && std::feof(m_file)) m_eof = true;
    return done;
}

void KVR_Stream::WriteBytes(const void* data, u32 n)
{
    const u8* p = static_cast<const u8*>(data);
    for (u32 i = 0; i < n; ++i) {
        if (!m_file || std::fputc(p[i], m_file) == EOF) m_failed = true;
    }
}

u32 KVR_Stream::WriteBlockBytes(const void* data, u32 n)
{
    if (n == 0) return 0;
    if (!m_file) {
        m_failed = true;
        return 0;
    }
    const u32 items = static_cast<u32>(std::fwrite(data, n, 1, m_file));
    if (items != 1) m_failed = true;
    return items;
}

void KVR_Stream::ReadBytes(void* data, u32 n)
{
    u8* p = static_cast<u8*>(data);
    const u32 got = TakeBytes(p, n);
    if (got < n) {
        // Every byte the file does not have reads as 255.
        m_failed = true;
        std::memset(p + got, 255, n - got);
    }
}

u32 KVR_Stream::ReadBlockBytes(void* data, u32 n)
{
    if (n == 0) return 0;
    if (!m_file) {
        m_failed = true;
        return 0;
    }
    if (TakeBytes(static_cast<u8*>(data), n) == n) return 1;
    m_failed = true;
    return 0;
}

void KVR_Stream::CloseFile()
{
    if (!m_file) {
        m_target_name.clear();
        m_temp_name.clear();
        return;
    }
    if (m_write_at_close) {
        bool ok = !m_failed && std::fflush(m_file) == 0 && !std::ferror(m_file);
        if (std::fclose(m_file) != 0) ok = false;
        if (ok) ok = OverwriteFile(m_target_name, m_memory, m_memory_size);
        std::free(m_memory);
        m_memory = nullptr;
        m_memory_size = 0;
        m_write_at_close = false;
        if (!ok) m_failed = true;
    } else if (m_temp_name.empty()) {
        if (std::fclose(m_file) != 0) m_failed = true;
    } else {
        // The old file is replaced only by a new one that is whole and on the disk.
        bool ok = !m_failed && std::fflush(m_file) == 0 && !std::ferror(m_file);
        if (ok && ::fsync(::fileno(m_file)) != 0) ok = false;
        if (std::fclose(m_file) != 0) ok = false;
        if (ok && std::rename(m_temp_name.c_str(), m_target_name.c_str()) != 0) ok = false;
        if (!ok) {
            ::unlink(m_temp_name.c_str());
            m_failed = true;
        }
    }
    m_file = nullptr;
    m_target_name.clear();
    m_temp_name.clear();
    ResetBuffer(0);
}

void KVR_Stream::SavePosition()
{
    if (!m_file) return;
    if (!SyncBuffer() || std::fgetpos(m_file, &m_saved_position) != 0) m_failed = true;
}

void KVR_Stream::RestorePosition()
{
    if (!m_file) return;
    SyncBuffer();
    if (std::fsetpos(m_file, &m_saved_position) != 0) {
        m_failed = true;
        return;
    }
    m_eof = false;
    ResetBuffer(std::ftell(m_file));
}

void KVR_Stream::SkipBytes(i32 n)
{
    if (!m_file) return;
    SyncBuffer();
    if (std::fseek(m_file, n, SEEK_CUR) != 0) {
        m_failed = true;
        return;
    }
    m_eof = false;
    ResetBuffer(std::ftell(m_file));
}

void KVR_BinaryFileStream::Write(const void* data, u32 n) { WriteBytes(data, n); }
u32 KVR_BinaryFileStream::WriteBlock(const void* data, u32 n) { return WriteBlockBytes(data, n); }
void KVR_BinaryFileStream::Read(void* data, u32 n) { ReadBytes(data, n); }
u32 KVR_BinaryFileStream::ReadBlock(void* data, u32 n)
{
    KVR_ASSERT(data != nullptr);
    if (!data) return 0;
    return ReadBlockBytes(data, n);
}
void KVR_BinaryFileStream::Close() { CloseFile(); }
bool KVR_BinaryFileStream::IsEOF() { return AtEnd(); }
void KVR_BinaryFileStream::GetPos() { SavePosition(); }
void KVR_BinaryFileStream::SetPos() { RestorePosition(); }

void KVR_TextFileStream::Write(const void* data, u32 n) { WriteBytes(data, n); }
u32 KVR_TextFileStream::WriteBlock(const void* data, u32 n) { return WriteBlockBytes(data, n); }
void KVR_TextFileStream::Read(void* data, u32 n) { ReadBytes(data, n); }
u32 KVR_TextFileStream::ReadBlock(void* data, u32 n)
{
    if (!data) return 0;
    return ReadBlockBytes(data, n);
}
void KVR_TextFileStream::Close() { CloseFile(); }
bool KVR_TextFileStream::IsEOF() { return AtEnd(); }
void KVR_TextFileStream::GetPos() { SavePosition(); }
void KVR_TextFileStream::SetPos() { RestorePosition(); }

// ---------------------------------------------------------------------------------------
// Bounds

long KVR_Stream::BytesLeft()
{
    if (!m_file) return 0;
    if (m_size < 0) return LONG_MAX;  // not seekable: no bound known
    if (m_buffer_start < 0) return LONG_MAX;
    const long pos = m_buffer_start + static_cast<long>(BufferUsed());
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

// ---------------------------------------------------------------------------------------
// Primitives

void KVR_Stream::ReadBool(bool& out) { out = ReadU8() != 0; }

u8 KVR_Stream::ReadU8Slow()
{
    u8 b = 0;
    Read(&b, 1);
    return b;
}

u16 KVR_Stream::ReadU16Slow()
{
    u8 b[2];
    Read(b, 2);
    return static_cast<u16>(b[0] | (b[1] << 8));
}

u32 KVR_Stream::ReadU32Slow()
{
    u8 b[4];
    Read(b, 4);
    return static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8) | (static_cast<u32>(b[2]) << 16) |
        (static_cast<u32>(b[3]) << 24);
}

namespace {

// Copies k little-endian values of type T from bytes to out.
template <typename T>
void CopyLittleEndian(T* out, const u8* bytes, u32 k)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, bytes, static_cast<size_t>(k) * sizeof(T));
    } else {
        for (u32 i = 0; i < k; ++i) {
            u32 v = 0;
            for (u32 b = sizeof(T); b-- > 0;) v = (v << 8) | bytes[i * sizeof(T) + b];
            if constexpr (sizeof(T) == 4) {
                std::memcpy(out + i, &v, 4);
            } else {
                const u16 h = static_cast<u16>(v);
                std::memcpy(out + i, &h, 2);
            }
        }
    }
}

}  // namespace

void KVR_Stream::ReadF32s(f32* out, u32 n)
{
    while (n > 0) {
        const u32 held = static_cast<u32>(static_cast<size_t>(m_read_end - m_read_next) / 4);
        if (held == 0) {
            // A value split between blocks, or past the end: the single read handles both.
            *out++ = ReadF32();
            --n;
            continue;
        }
        const u32 k = held < n ? held : n;
        CopyLittleEndian(out, m_read_next, k);
        m_read_next += static_cast<size_t>(k) * 4;
        out += k;
        n -= k;
    }
}

void KVR_Stream::ReadU16s(u16* out, u32 n)
{
    while (n > 0) {
        const u32 held = static_cast<u32>(static_cast<size_t>(m_read_end - m_read_next) / 2);
        if (held == 0) {
            *out++ = ReadU16();
            --n;
            continue;
        }
        const u32 k = held < n ? held : n;
        CopyLittleEndian(out, m_read_next, k);
        m_read_next += static_cast<size_t>(k) * 2;
        out += k;
        n -= k;
    }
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
        // Fewer records would be read than follow: nothing after them could be read.
        ReportError("'%s' : a count of %zu does not fit in the file - it cannot be written", m_name ? m_name : "",
                    count);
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
        ReportError("'%s' : a name of %zu characters ('%.24s...') does not fit in the file - it cannot be written",
                    m_name ? m_name : "", length, s);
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
    // Text that ends at its first byte is empty, and an empty string is no string: the
    // writer writes it with length 0.
    if (s[0] == '\0') {
        delete[] s;
        return nullptr;
    }
    return s;
}

bool KVR_Stream::WriteMatrix(const Matrix34& m)
{
    // The reader refuses the whole file for such a matrix.
    for (f32 v : m.m) {
        if (!std::isfinite(v)) {
            m_failed = true;
            return false;
        }
    }
    for (f32 v : m.m) WriteF32(v);
    return true;
}

void KVR_Stream::ReadMatrix(Matrix34& out)
{
    for (f32& v : out.m) v = ReadF32();
    // No repair gives a usable transform from an entry that is not a number or infinite:
    // the file is damaged.
    for (f32 v : out.m) {
        if (!std::isfinite(v)) {
            m_failed = true;
            return;
        }
    }
    if (Matrix34::IsOrthonormal(out)) return;
    ReportWarning("'%s' contains non-orthogonal matrix - transform will be normalized.", m_name);
    // Lengths and scales in double precision: a finite row of single-precision values is
    // never too long or, unless it is zero, too short for them. A zero row is kept.
    f64 scale[3];
    bool repairable = false;
    for (int row = 0; row < 3; ++row) {
        const f32* r = &out.m[row * 3];
        const f64 lengthSquared =
            static_cast<f64>(r[0]) * r[0] + static_cast<f64>(r[1]) * r[1] + static_cast<f64>(r[2]) * r[2];
        scale[row] = lengthSquared > 0.0 ? InvSqrt(lengthSquared) : 0.0;
        const f32 length = out.GetRow(row).Length();  // as the unit-row test measures it
        if (scale[row] > 0.0 && !(std::fabs(length - 1.0f) <= 0.01f)) repairable = true;
    }
    // Only zero rows fail: the others are unit length already and stay exactly as read, so
    // that saving such a matrix again does not move it.
    if (!repairable) return;
    for (int row = 0; row < 3; ++row) {
        if (!(scale[row] > 0.0)) continue;
        f32* r = &out.m[row * 3];
        for (int i = 0; i < 3; ++i) r[i] = static_cast<f32>(static_cast<f64>(r[i]) * scale[row]);
    }
}

// ---------------------------------------------------------------------------------------
// Targa header

int KVR_Stream::ReadTGAHeader(KVR_PixelFormat& format, int& width, int& height, int& bottomUp)
{
    u8 h[18] = {};
    if (ReadBlock(h, sizeof h) != 1) {
        // Too short to hold a header: nothing in it can be trusted.
        format = KVR_PIXELFORMAT_NONE;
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
        format = KVR_PIXELFORMAT_NONE;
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
    if (mapBytes > 0) SkipBytes(mapBytes);
    return 0;
}
