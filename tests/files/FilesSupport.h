// Helpers of the file-service and texture tests: an initialised engine per test that runs
// in a private temporary folder, captured messages, and Targa and palette files built
// byte by byte.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "support/TestSupport.h"
#include "KVR_DeviceTexture.h"
#include "KVR_EngineSettings.h"
#include "KVR_MemoryDeviceTexture.h"

namespace files_test {

using kvr_test::Messages;
using kvr_test::ReadFileBytes;
using kvr_test::WriteFileBytes;

inline bool Contains(const std::vector<std::string>& texts, const std::string& wanted)
{
    for (const std::string& t : texts) {
        if (t == wanted) return true;
    }
    return false;
}

inline bool AnyStartsWith(const std::vector<std::string>& texts, const std::string& prefix)
{
    for (const std::string& t : texts) {
        if (t.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

inline u32 LittleEndian(const std::vector<u8>& b, size_t at, int bytes)
{
    u32 v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<u32>(b.at(at + i)) << (8 * i);
    return v;
}

// A Targa file. Pixels are given in stored order (first stored row first), each texel as
// its file bytes (blue, green, red[, alpha] or one index byte).
struct Targa {
    u8 image_type = 2;
    u8 map_type = 0;
    u16 map_first = 0;
    u16 map_length = 0;
    u8 map_bits = 0;
    u16 width = 0;
    u16 height = 0;
    u8 depth = 24;
    bool top_first = true;  // descriptor bit 5
    std::vector<u8> id;
    std::vector<u8> pixels;

    std::vector<u8> Bytes() const
    {
        std::vector<u8> b;
        b.push_back(static_cast<u8>(id.size()));
        b.push_back(map_type);
        b.push_back(image_type);
        b.push_back(static_cast<u8>(map_first));
        b.push_back(static_cast<u8>(map_first >> 8));
        b.push_back(static_cast<u8>(map_length));
        b.push_back(static_cast<u8>(map_length >> 8));
        b.push_back(map_bits);
        for (int i = 0; i < 4; ++i) b.push_back(0);  // origin
        b.push_back(static_cast<u8>(width));
        b.push_back(static_cast<u8>(width >> 8));
        b.push_back(static_cast<u8>(height));
        b.push_back(static_cast<u8>(height >> 8));
        b.push_back(depth);
        b.push_back(top_first ? 0x20 : 0x00);
        b.insert(b.end(), id.begin(), id.end());
        // A colour map is there to be skipped: fill it with bytes no texel uses.
        const size_t mapBytes = static_cast<size_t>(map_length) * ((map_bits + 7) / 8);
        b.insert(b.end(), mapBytes, 0xEE);
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }
};

// The bytes of one texel of a w x h image whose texels are all different (up to 256 in
// every channel); level makes levels of one chain different too.
inline u8 TexelByte(int x, int y, int channel, int level)
{
    return static_cast<u8>(x * 7 + y * 29 + channel * 61 + level * 97 + 1);
}

// A Targa of depth bits whose texels follow TexelByte (alpha alternates 0x00/0xFF by x
// for 32-bit files so that both kinds appear).
inline Targa PatternTarga(int width, int height, int depth, int level = 0, bool topFirst = true)
{
    Targa t;
    t.width = static_cast<u16>(width);
    t.height = static_cast<u16>(height);
    t.depth = static_cast<u8>(depth);
    t.image_type = depth == 8 ? 3 : 2;
    t.top_first = topFirst;
    const int bytes = depth / 8;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < bytes; ++c) {
                u8 v = TexelByte(x, y, c, level);
                if (bytes == 4 && c == 3) v = (x & 1) ? 0xFF : 0x00;
                t.pixels.push_back(v);
            }
        }
    }
    return t;
}

// 256 entries of red, green, blue bytes; unset entries are far from every test colour
// only in that they repeat entry 0.
inline std::vector<u8> PaletteBytes(const std::vector<std::vector<u8>>& entries)
{
    std::vector<u8> b(768, 0);
    for (size_t i = 0; i < entries.size() && i < 256; ++i) {
        for (size_t c = 0; c < 3; ++c) b[3 * i + c] = entries[i][c];
    }
    return b;
}

// An initialised engine made current for one test, run inside a temporary folder of its
// own, with capturing callbacks and a memory texture target whose rows are padded.
class FilesTest : public ::testing::Test {
protected:
    static constexpr u32 kPadding = 5;

    void SetUp() override
    {
        Messages().Clear();
        ASSERT_TRUE(folder_.entered());

        g_memory_texture_target = KVR_MemoryTextureTarget();
        g_memory_texture_target.m_pitch_padding = kPadding;
        g_colour_key = KVR_Colour();
        KVR_SetDeviceTextureMaker(nullptr);

        engine = new KVR_GraphicsEngine("files", nullptr);
        g_graphics_engine = engine;
        kvr_test::InstallCapture(engine);
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        engine->m_texture_detail = 3;  // start at file level 0 unless a test says otherwise
        Messages().Clear();
    }

    void TearDown() override
    {
        delete engine;
        engine = nullptr;
        g_graphics_engine = nullptr;
        g_memory_texture_target = KVR_MemoryTextureTarget();
        g_colour_key = KVR_Colour();
        KVR_SetDeviceTextureMaker(nullptr);
    }

    // The memory device texture of a texture on a head, or NULL.
    static KVR_MemoryDeviceTexture* Memory(KVR_Texture* t, int head = 0)
    {
        return dynamic_cast<KVR_MemoryDeviceTexture*>(t->m_device_textures[head]);
    }

    KVR_GraphicsEngine* engine = nullptr;

private:
    kvr_test::TempCurrentDir folder_{"files-test"};
};

}  // namespace files_test
