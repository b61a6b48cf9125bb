// Byte streams over buffered files, the object-file primitives built on them, and the
// object-file reader and writer that share a stream's state.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KVR_PixelFormat.h"
#include "KVR_Types.h"

class KVR_Database;
class KVR_Node;
class KVR_LightingMaterial;
struct Matrix34;

// True when the file can be opened for reading (closed again at once).
bool FileExists(const char* name);

// Smallest sizes of the object-file records, used to bound counts by what is left of a
// file before anything is allocated for them.
enum {
    KVR_VXO_TEXTURE_MATERIAL_MIN_SIZE = 2 + 2 + 4 + 3,
    KVR_VXO_LIGHTING_MATERIAL_MIN_SIZE = 2 + 10 * 4 + 1,
    KVR_VXO_NODE_MIN_SIZE = 2 + 2 + 2 + 12 * 4,
    KVR_VXO_CHANNEL_MIN_SIZE = 2 + 2 + 4 + 2,
    KVR_VXO_MATRIX_SIZE = 12 * 4,
    KVR_VXO_TEXTURE_ANIMATION_MIN_SIZE = 1 + 2 + 2,
};

// The version every write produces.
#define KVR_VXO_WRITE_VERSION 1.8f

class KVR_Stream {
public:
    KVR_Database* m_database = nullptr;  // database being read or written; not owned
    const char* m_name = nullptr;        // file name given to the open operation; not copied
    f32 m_version = 0.0f;                // object-file format version
    FILE* m_file = nullptr;
    fpos_t m_saved_position{};

    // Sticky failure state. Set when a read runs past the end of the file, when a string
    // or count does not fit what is left of the file (reading) or its u16 field (writing),
    // and when a write fails. Cleared by the open operations.
    bool m_failed = false;
    // Size of the file in bytes as found by the read-open operations; -1 when unknown.
    long m_size = -1;

    // Reading goes through a block buffer: m_buffer holds the file's bytes from offset
    // m_buffer_start on, up to m_read_end, and m_read_next is the next byte to deliver.
    // m_eof is the end-of-file flag as the reader sees it (set when a read wanted bytes the
    // file does not have), which the buffered file's own flag no longer is.
    std::unique_ptr<u8[]> m_buffer;  // one read block, made at the first fill
    long m_buffer_start = 0;
    const u8* m_read_next = nullptr;
    const u8* m_read_end = nullptr;
    bool m_eof = false;

    // A write over a regular file goes to m_temp_name in the same folder and replaces
    // m_target_name only when Close finds that everything was written; both empty when
    // the stream writes in place (devices, pipes). Where the folder takes no new file,
    // m_write_at_close is set and the bytes gather in m_memory until Close writes them
    // over m_target_name, again only when everything was written.
    std::string m_target_name;
    std::string m_temp_name;
    bool m_write_at_close = false;
    char* m_memory = nullptr;  // malloc'd by the memory stream
    size_t m_memory_size = 0;

    // The byte slots every primitive is built on.
    virtual void Write(const void* data, u32 n) = 0;      // byte by byte
    virtual u32 WriteBlock(const void* data, u32 n) = 0;  // one item of n bytes; item count
    virtual void Read(void* data, u32 n) = 0;             // byte by byte; 255 past the end
    virtual u32 ReadBlock(void* data, u32 n) = 0;         // one item of n bytes; item count
    virtual void Close() = 0;
    virtual bool IsEOF() = 0;
    virtual void GetPos() = 0;
    virtual void SetPos() = 0;

    // --- primitives (little-endian) ---
    void ReadBool(bool& out);
    // Inline while the buffer holds the bytes: the records read millions of them.
    u8 ReadU8()
    {
        const u8* p = TakeBuffered(1);
        return p ? p[0] : ReadU8Slow();
    }
    u16 ReadU16()
    {
        const u8* p = TakeBuffered(2);
        return p ? static_cast<u16>(p[0] | (p[1] << 8)) : ReadU16Slow();
    }
    u32 ReadU32()
    {
        const u8* p = TakeBuffered(4);
        return p ? static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
                (static_cast<u32>(p[3]) << 24)
                 : ReadU32Slow();
    }
    f32 ReadF32()
    {
        const u32 bits = ReadU32();
        f32 v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // n values into out, as n calls of ReadF32 / ReadU16 would give them (past the end of the
    // file too), copied from the buffer a block at a time.
    void ReadF32s(f32* out, u32 n);
    void ReadU16s(u16* out, u32 n);
    void WriteBool(bool value);
    void WriteU8(u8 value);
    void WriteU16(u16 value);
    void WriteU32(u32 value);
    void WriteF32(f32 value);

    // u16 length, then the bytes. NULL and "" are both written as length 0. A string
    // longer than 65535 bytes is refused with a report: nothing is written and the stream
    // fails.
    void WriteString(const char* s);
    // A new[] block of length + 1 bytes holding the string (free with delete[]), or NULL
    // for length 0 and for bytes that begin with a zero byte (an empty text). A length
    // beyond what is left of the file fails the stream (NULL).
    char* ReadString();

    // A u16 count field. A count above 65535 is refused with a report: nothing is written
    // and the stream fails.
    void WriteCount(size_t count);

    // Twelve floats. A matrix with an entry that is not finite is refused (the reader
    // would refuse the file): nothing is written, the stream fails and false is returned.
    bool WriteMatrix(const Matrix34& m);
    // Reads twelve floats; rows whose length is not within 0.01 of 1 make all three rows
    // unit length, with a warning. A row of length 0 cannot be made unit length and is kept
    // as read. A matrix with an entry that is not finite fails the stream.
    void ReadMatrix(Matrix34& out);

    // Reads the 18-byte Targa header and leaves the stream at the first pixel. format is
    // a KVR_PixelFormat value (0, 4 or 8; 255 when unsupported). 0 on success, else 1.
    int ReadTGAHeader(KVR_PixelFormat& format, int& width, int& height, int& bottomUp);

    // --- bounds on reading ---
    // Bytes between the current position and the end of the file; 0 past the end or when
    // closed, LONG_MAX when the file size is not known (a stream that cannot seek).
    long BytesLeft();
    // True when count records of at least recordSize bytes each can still be in the file;
    // otherwise the stream fails and false is returned.
    bool CheckCount(u64 count, u64 recordSize);
    // True when the stream has failed or read past the end of the file.
    bool HasFailed() { return m_failed || IsEOF(); }
    void SetFailed() { m_failed = true; }

    // --- the object file ---
    // Reads a whole file into a new database named name; NULL on failure. scale
    // multiplies node translations and mesh positions.
    KVR_Database* ReadDatabase(float scale, const char* name);
    // Writes db with the tree of root, or every node of db when root is NULL, as a
    // version 1.8 file. 1 when db is NULL or anything could not be written, else 0.
    int WriteDatabase(KVR_Database* db, KVR_Node* root);

    int ReadHeader();
    int WriteHeader();
    int ReadTextureMaterial();
    int ReadLightingMaterial();
    // Where the lighting materials a file lists go and where its groups find them: "Global"
    // while the engine shares them there, else (or with "Global" gone) the database read.
    KVR_Database* LightingMaterialDatabase() const;
    int WriteLightingMaterials(KVR_Node* root);
    int WriteLightingMaterial(const KVR_LightingMaterial& material);
    int ReadNodes(float scale);
    int ReadNode(float scale);
    // The type data of an emitter record: the definition's name; creates the node.
    KVR_Node* ReadEmitterNode(KVR_Node* parent, const char* name);
    int ReadAnimationChannel();
    int WriteAnimationChannels(KVR_Node* root);
    int ReadMeshTextureAnimation();
    int WriteMeshTextureAnimations(KVR_Node* root);

    KVR_Stream(const KVR_Stream&) = delete;  // the read pointers point into its own buffer
    KVR_Stream& operator=(const KVR_Stream&) = delete;

protected:
    KVR_Stream() = default;
    ~KVR_Stream() = default;

    // Bytes of the buffer delivered, and held in all.
    u32 BufferUsed() const { return static_cast<u32>(m_read_next - m_buffer.get()); }
    u32 BufferFill() const { return static_cast<u32>(m_read_end - m_buffer.get()); }

    // The primitives through the Read slot.
    u8 ReadU8Slow();
    u16 ReadU16Slow();
    u32 ReadU32Slow();

    // The slot bodies both stream classes share.
    void ReadBytes(void* data, u32 n);
    u32 ReadBlockBytes(void* data, u32 n);
    void WriteBytes(const void* data, u32 n);
    u32 WriteBlockBytes(const void* data, u32 n);
    void CloseFile();
    bool AtEnd() const { return !m_file || m_eof; }
    void SavePosition();
    void RestorePosition();
    void SkipBytes(i32 n);

    int OpenFile(const char* name, const char* mode, bool forReading);
    int OpenReplacing(const char* name, const char* mode);
    void ResetBuffer(long fileOffset);
    // Puts the file at the reader's position and empties the buffer.
    bool SyncBuffer();
    // Reads the next block into the buffer; false when the file has no more bytes.
    bool FillBuffer();
    // n bytes from the buffer and then the file; the number of bytes delivered.
    u32 TakeBytes(u8* out, u32 n);

    // The primitives read straight from the buffer when it holds their n bytes, which gives
    // exactly what the Read slot would: the bytes, or NULL when the slot is needed.
    const u8* TakeBuffered(u32 n)
    {
        const u8* p = m_read_next;
        if (static_cast<size_t>(m_read_end - p) < n) return nullptr;
        m_read_next = p + n;
        return p;
    }
};

class KVR_BinaryFileStream : public KVR_Stream {
public:
    KVR_BinaryFileStream() = default;

    int OpenWrite(const char* name);  // version 1.8; 0 on success, 1 when it cannot open
    int OpenRead(const char* name);   // 0 on success, 1 when it cannot open
    // Reads from a block of memory the caller keeps alive while the stream is open.
    int OpenMemory(const void* data, size_t size, const char* name);
    void Skip(i32 n);

    void Write(const void* data, u32 n) override;
    u32 WriteBlock(const void* data, u32 n) override;
    void Read(void* data, u32 n) override;
    u32 ReadBlock(void* data, u32 n) override;
    void Close() override;
    bool IsEOF() override;
    void GetPos() override;
    void SetPos() override;
};

class KVR_TextFileStream : public KVR_Stream {
public:
    KVR_TextFileStream() = default;

    int OpenWrite(const char* name);
    int OpenRead(const char* name);

    void Write(const void* data, u32 n) override;
    u32 WriteBlock(const void* data, u32 n) override;
    void Read(void* data, u32 n) override;
    u32 ReadBlock(void* data, u32 n) override;
    void Close() override;
    bool IsEOF() override;
    void GetPos() override;
    void SetPos() override;
};
