// Pixel layouts: sizes, unpacking to (alpha, red, green, blue), packing and conversion.

#include "KVR_PixelFormat.h"

#include "KVR_Colour.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"

namespace {

// Translates single pixels between packed layouts through one common form, a four-byte array
// holding alpha, red, green and blue. ConvertPixel unpacks the source value into that array, puts
// the colour key in place of a transparent pixel when the destination has no alpha, and packs the
// result. The palette layout differs from the others: unpacking reads the engine's palette, and
// packing searches it for the nearest entry. A format that the switches don't know is reported as
// an error, not treated as fatal.
constexpr int kPaletteSize = 256;

// Alpha values below this count as transparent when a pixel loses its alpha.
constexpr u8 kOpaqueAlpha = 129;

u8 ComponentByte(f32 component) { return static_cast<u8>(KVR_ComponentByte(component)); }

}  // namespace

// An unknown format gives 0 once the assertion has been passed, so a caller that divides by the
// result has to rule that out first.
i32 BytesPerPixel(KVR_PixelFormat format)
{
    // Indexed directly by the format's value, so the entries must stay in the order of the
    // enumeration.
    static const i32 kBytes[KVR_PIXELFORMAT_COUNT] = {1, 1, 2, 2, 3, 4, 2, 2, 4};
    const bool known = format >= 0 && format < KVR_PIXELFORMAT_COUNT;
    KVR_ASSERT(known);
    return known ? kBytes[format] : 0;
}

// Fields narrower than a byte are moved to the top of it and the low bits stay zero: a full
// five-bit field of 31 gives 248, not 255. Layouts without alpha give A = 0, so that value alone
// doesn't mean transparent. An unknown format leaves argb as the caller filled it.
void UnpackPixel(u32 p, KVR_PixelFormat format, u8 argb[4])
{
    u8& A = argb[KVR_ARGB_A];
    u8& R = argb[KVR_ARGB_R];
    u8& G = argb[KVR_ARGB_G];
    u8& B = argb[KVR_ARGB_B];
    switch (format) {
    case KVR_PIXELFORMAT_INDEX8: {
        // The engine loads its palette on first use.
        const KVR_Colour* palette = g_graphics_engine != nullptr ? g_graphics_engine->GetPalette() : nullptr;
        const bool present = palette != nullptr && p < static_cast<u32>(kPaletteSize);
        KVR_ASSERT(present);
        // Never read outside the table: a missing entry unpacks as black.
        A = 0;
        R = present ? ComponentByte(palette[p].r) : 0;
        G = present ? ComponentByte(palette[p].g) : 0;
        B = present ? ComponentByte(palette[p].b) : 0;
        break;
    }
    // With p = 0xFF this gives 224, 224 and 192, as blue has only two bits.
    case KVR_PIXELFORMAT_RGB332:
        A = 0;
        R = static_cast<u8>(p & 0xE0);
        G = static_cast<u8>((p & 0x1C) << 3);
        B = static_cast<u8>((p & 3) << 6);
        break;
    // Green has six bits and keeps one more than red and blue: 0x07E0 unpacks to R 0, G 252, B 0.
    case KVR_PIXELFORMAT_RGB565:
        A = 0;
        R = static_cast<u8>((p >> 8) & 0xF8);
        G = static_cast<u8>((p >> 3) & 0xFC);
        B = static_cast<u8>((p & 0x1F) << 3);
        break;
    case KVR_PIXELFORMAT_RGB555:
        A = 0;
        R = static_cast<u8>((p >> 7) & 0xF8);
        G = static_cast<u8>((p >> 2) & 0xF8);
        B = static_cast<u8>((p & 0x1F) << 3);
        break;
    case KVR_PIXELFORMAT_RGB888:
    case KVR_PIXELFORMAT_XRGB8888:
        A = 0;
        R = static_cast<u8>((p >> 16) & 0xFF);
        G = static_cast<u8>((p >> 8) & 0xFF);
        B = static_cast<u8>(p & 0xFF);
        break;
    case KVR_PIXELFORMAT_ARGB4444:
        A = static_cast<u8>((p >> 8) & 0xF0);
        R = static_cast<u8>((p >> 4) & 0xF0);
        G = static_cast<u8>(p & 0xF0);
        B = static_cast<u8>((p & 0xF) << 4);
        break;
    case KVR_PIXELFORMAT_ARGB1555:
        // The alpha bit becomes a full byte, so opaque pixels stay opaque after a
        // conversion to a format without alpha.
        A = ((p >> 15) & 1) != 0 ? 255 : 0;
        R = static_cast<u8>((p >> 7) & 0xF8);
        G = static_cast<u8>((p >> 2) & 0xF8);
        B = static_cast<u8>((p & 0x1F) << 3);
        break;
    case KVR_PIXELFORMAT_ARGB8888:
        A = static_cast<u8>(p >> 24);
        R = static_cast<u8>((p >> 16) & 0xFF);
        G = static_cast<u8>((p >> 8) & 0xFF);
        B = static_cast<u8>(p & 0xFF);
        break;
    default: ReportError("Unimplemented pixel format translation"); break;
    }
}

// The layout is a template argument of KVR_PackChannels, so the run-time format has to be turned
// into a constant by one case for each layout.
u32 PackPixel(const u8 argb[4], KVR_PixelFormat format)
{
    const u32 A = argb[KVR_ARGB_A];
    const u32 R = argb[KVR_ARGB_R];
    const u32 G = argb[KVR_ARGB_G];
    const u32 B = argb[KVR_ARGB_B];
    switch (format) {
    case KVR_PIXELFORMAT_INDEX8:
        return KVR_FindNearestEnginePaletteIndex(static_cast<f32>(R) / 255.0f, static_cast<f32>(G) / 255.0f,
                                                 static_cast<f32>(B) / 255.0f);
    case KVR_PIXELFORMAT_RGB332: return KVR_PackChannels<KVR_PIXELFORMAT_RGB332>(A, R, G, B);
    case KVR_PIXELFORMAT_RGB565: return KVR_PackChannels<KVR_PIXELFORMAT_RGB565>(A, R, G, B);
    case KVR_PIXELFORMAT_RGB555: return KVR_PackChannels<KVR_PIXELFORMAT_RGB555>(A, R, G, B);
    case KVR_PIXELFORMAT_RGB888: return KVR_PackChannels<KVR_PIXELFORMAT_RGB888>(A, R, G, B);
    case KVR_PIXELFORMAT_XRGB8888: return KVR_PackChannels<KVR_PIXELFORMAT_XRGB8888>(A, R, G, B);
    case KVR_PIXELFORMAT_ARGB4444: return KVR_PackChannels<KVR_PIXELFORMAT_ARGB4444>(A, R, G, B);
    case KVR_PIXELFORMAT_ARGB1555: return KVR_PackChannels<KVR_PIXELFORMAT_ARGB1555>(A, R, G, B);
    case KVR_PIXELFORMAT_ARGB8888: return KVR_PackChannels<KVR_PIXELFORMAT_ARGB8888>(A, R, G, B);
    default: ReportError("Unimplemented pixel format destination translation"); return 0;
    }
}

u32 ConvertPixel(u32 pixel, KVR_PixelFormat source, KVR_PixelFormat destination)
{
    // Zeroed first, so the array holds defined values even when UnpackPixel rejects the source
    // format.
    u8 argb[4] = {0, 0, 0, 0};
    UnpackPixel(pixel, source, argb);
    // The source must have alpha, since the other layouts unpack with A = 0 and would all turn
    // into the key. With ARGB4444, an alpha of 8 unpacks to 128 and becomes the key, while 9
    // unpacks to 144 and keeps its colour.
    if (argb[KVR_ARGB_A] < kOpaqueAlpha && KVR_IsAlphaPixelFormat(source) && !KVR_IsAlphaPixelFormat(destination)) {
        // A transparent pixel becomes the destination's colour key.
        argb[KVR_ARGB_A] = 0;
        argb[KVR_ARGB_R] = ComponentByte(g_colour_key.r);
        argb[KVR_ARGB_G] = ComponentByte(g_colour_key.g);
        argb[KVR_ARGB_B] = ComponentByte(g_colour_key.b);
    }
    return PackPixel(argb, destination);
}
