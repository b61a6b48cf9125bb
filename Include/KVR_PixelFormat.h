// Engine-wide numbering of pixel layouts and the pack/unpack/convert functions.
#pragma once

#include "KVR_Types.h"

// A pixel layout (the values below). Bits are listed high to low.
typedef i32 KVR_PixelFormat;

constexpr KVR_PixelFormat KVR_PIXELFORMAT_INDEX8 = 0;    // 8-bit engine palette index
constexpr KVR_PixelFormat KVR_PIXELFORMAT_RGB332 = 1;    // r3 g3 b2
constexpr KVR_PixelFormat KVR_PIXELFORMAT_RGB565 = 2;    // r5 g6 b5
constexpr KVR_PixelFormat KVR_PIXELFORMAT_RGB555 = 3;    // x1 r5 g5 b5, top bit 0 when packed
constexpr KVR_PixelFormat KVR_PIXELFORMAT_RGB888 = 4;    // r8 g8 b8, 3 bytes
constexpr KVR_PixelFormat KVR_PIXELFORMAT_XRGB8888 = 5;  // x8 r8 g8 b8, top byte 0 when packed
constexpr KVR_PixelFormat KVR_PIXELFORMAT_ARGB4444 = 6;  // a4 r4 g4 b4
constexpr KVR_PixelFormat KVR_PIXELFORMAT_ARGB1555 = 7;  // a1 r5 g5 b5
constexpr KVR_PixelFormat KVR_PIXELFORMAT_ARGB8888 = 8;  // a8 r8 g8 b8
// A layout the engine cannot use; also ends format preference lists.
constexpr KVR_PixelFormat KVR_PIXELFORMAT_NONE = 255;

// Number of formats with a layout (0..8).
constexpr i32 KVR_PIXELFORMAT_COUNT = 9;

constexpr bool KVR_IsAlphaPixelFormat(KVR_PixelFormat format)
{
    return format == KVR_PIXELFORMAT_ARGB4444 || format == KVR_PIXELFORMAT_ARGB1555 ||
        format == KVR_PIXELFORMAT_ARGB8888;
}

// Unpacked pixels are four bytes in this order.
enum {
    KVR_ARGB_A = 0,
    KVR_ARGB_R = 1,
    KVR_ARGB_G = 2,
    KVR_ARGB_B = 3
};

// Where a layout keeps each channel: the top bits[c] bits of the 8-bit channel c (KVR_ARGB_A..B)
// go to bit shift[c]. A channel of 0 bits is dropped (and packs as 0).
struct KVR_PixelLayout {
    i32 bits[4];
    i32 shift[4];
};

constexpr KVR_PixelLayout KVR_PixelLayoutOf(KVR_PixelFormat format)
{
    switch (format) {
    case KVR_PIXELFORMAT_RGB332: return {{0, 3, 3, 2}, {0, 5, 2, 0}};
    case KVR_PIXELFORMAT_RGB565: return {{0, 5, 6, 5}, {0, 11, 5, 0}};
    case KVR_PIXELFORMAT_RGB555: return {{0, 5, 5, 5}, {0, 10, 5, 0}};
    case KVR_PIXELFORMAT_RGB888:
    case KVR_PIXELFORMAT_XRGB8888: return {{0, 8, 8, 8}, {0, 16, 8, 0}};
    case KVR_PIXELFORMAT_ARGB4444: return {{4, 4, 4, 4}, {12, 8, 4, 0}};
    case KVR_PIXELFORMAT_ARGB1555: return {{1, 5, 5, 5}, {15, 10, 5, 0}};
    case KVR_PIXELFORMAT_ARGB8888: return {{8, 8, 8, 8}, {24, 16, 8, 0}};
    default: return {{0, 0, 0, 0}, {0, 0, 0, 0}};  // palette indices and unknown formats
    }
}

// Packs channels of 0..255 into a direct-colour layout, truncating the low bits. The one place
// the engine and the Direct3D-style rasterizer pack pixels (its vector kernels apply the same
// layouts lane by lane).
template <KVR_PixelFormat F>
constexpr u32 KVR_PackChannels(u32 a, u32 r, u32 g, u32 b)
{
    constexpr KVR_PixelLayout L = KVR_PixelLayoutOf(F);
    return ((a >> (8 - L.bits[KVR_ARGB_A])) << L.shift[KVR_ARGB_A]) |
        ((r >> (8 - L.bits[KVR_ARGB_R])) << L.shift[KVR_ARGB_R]) |
        ((g >> (8 - L.bits[KVR_ARGB_G])) << L.shift[KVR_ARGB_G]) |
        ((b >> (8 - L.bits[KVR_ARGB_B])) << L.shift[KVR_ARGB_B]);
}

// Bytes one pixel of format takes; asserts that format is 0..8 and gives 0 otherwise.
i32 BytesPerPixel(KVR_PixelFormat format);

// Unpacks pixel of format into argb (alpha, red, green, blue). An unknown format is
// reported and leaves argb unchanged. Format 0 reads the engine palette (loaded on first
// use); without an engine, or for an index past the table, it gives (0, 0, 0, 0) after an
// assertion report.
void UnpackPixel(u32 pixel, KVR_PixelFormat format, u8 argb[4]);

// Packs argb (alpha, red, green, blue) into format; format 0 gives the nearest engine
// palette entry. An unknown format is reported and gives 0.
u32 PackPixel(const u8 argb[4], KVR_PixelFormat format);

// Unpacks from source and packs into destination. A pixel of an alpha format with
// alpha below 129 going to a format without alpha becomes the colour key.
u32 ConvertPixel(u32 pixel, KVR_PixelFormat source, KVR_PixelFormat destination);
