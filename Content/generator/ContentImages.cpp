/*
 * Builds the generator's 2D content in memory and writes it to the run folder: a 256-colour
 * palette, procedural textures, a glyph sheet and a bitmap of rendered text. Texture builders fill
 * a float Image from seeded hashes and distance formulas, and WriteTexture stores it twice, as
 * 24-bit colour and as indices into Palette(). The palette is the shared state: its entry order
 * fixes the indices in the files and the colour key. FreeType is opened and closed inside each
 * function that needs it, and failures come back as false.
 */
#include "ContentImages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace content {

namespace {

constexpr float kPi = 3.14159265f;
// Coverage from which a texel of the palette font sheet is ink.
constexpr float kInkThreshold = 0.45f;

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
// The slope is zero at both ends, so neighbouring noise cells meet without a visible crease. For
// example t = 0.25 gives 0.0625 * 2.5 = 0.156.
float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }
float Mix(float a, float b, float t) { return a + (b - a) * t; }
Rgb Scale(const Rgb& c, float s) { return {c.r * s, c.g * s, c.b * s}; }
Rgb Add(const Rgb& a, const Rgb& b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

// Mixes a cell coordinate and a seed into 32 bits. The arithmetic is unsigned, so overflow wraps
// by definition and negative coordinates are valid; the same inputs give the same value on each
// run, which keeps the textures reproducible.
std::uint32_t Hash(int x, int y, std::uint32_t seed)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u + seed;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Takes the low 16 bits, so the result runs from 0 to 1 with both ends possible.
float Lattice(int x, int y, std::uint32_t seed) { return (Hash(x, y, seed) & 0xFFFF) / 65535.0f; }

// Value noise that wraps every period cells in x (for textures round a sphere or tiles).
float Noise(float x, float y, int period, std::uint32_t seed)
{
    // floor, not a plain cast, keeps the fraction within 0 to 1 for negative coordinates too.
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = Smooth(x - x0), fy = Smooth(y - y0);
    // The second modulo lifts negative remainders: with period 8, v = -1 gives -1, then 7. A
    // period of 0 or less switches wrapping off. The y coordinate is not wrapped, so the noise
    // repeats in x alone.
    auto wrap = [period](int v) { return period > 0 ? ((v % period) + period) % period : v; };
    const float a = Lattice(wrap(x0), y0, seed), b = Lattice(wrap(x0 + 1), y0, seed);
    const float c = Lattice(wrap(x0), y0 + 1, seed), d = Lattice(wrap(x0 + 1), y0 + 1, seed);
    return Mix(Mix(a, b, fx), Mix(c, d, fx), fy);
}

// Sums octaves of noise, each at twice the frequency and half the weight of the one before, then
// divides by the total weight so the result stays within 0 to 1. Four octaves weigh 0.5 + 0.25 +
// 0.125 + 0.0625 = 0.9375. octaves must be at least 1, or the division is 0 / 0. For a texture to
// tile in x, its width in cells must equal period.
float Fbm(float x, float y, int period, int octaves, std::uint32_t seed)
{
    float sum = 0.0f, amplitude = 0.5f, norm = 0.0f;
    for (int i = 0; i < octaves; ++i) {
        sum += Noise(x, y, period, seed + static_cast<std::uint32_t>(i) * 101u) * amplitude;
        norm += amplitude;
        x *= 2.0f;
        y *= 2.0f;
        // The period grows with x; without this the higher octaves would wrap too early and repeat
        // inside the texture.
        period *= 2;
        amplitude *= 0.5f;
    }
    return sum / norm;
}

// Adds a Gaussian spot whose standard deviation is radius. Light accumulates where spots overlap
// and may pass 1; Byte clamps it when the image is written.
void Splat(Image& img, float cx, float cy, float radius, const Rgb& colour, bool wrapX)
{
    // At three radii the falloff is exp(-4.5), about 0.011, so cutting the spot off there leaves
    // no visible edge.
    const int r = static_cast<int>(std::ceil(radius * 3.0f));
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            int x = static_cast<int>(cx) + dx, y = static_cast<int>(cy) + dy;
            if (y < 0 || y >= img.height) continue;
            if (wrapX)
                x = ((x % img.width) + img.width) % img.width;
            else if (x < 0 || x >= img.width)
                continue;
            // With wrapping, the distance is taken the short way round. In a 1024-wide image with
            // cx = 1, texel 1022 is 1021 away, more than half the width, so 1024 is taken off and
            // it counts as -3.
            const float ddx =
                x - cx + (wrapX && std::fabs(x - cx) > img.width / 2 ? (x < cx ? img.width : -img.width) : 0);
            const float ddy = y - cy;
            const float fall = std::exp(-(ddx * ddx + ddy * ddy) / (2.0f * radius * radius));
            img.At(x, y) = Add(img.At(x, y), Scale(colour, fall));
        }
}

std::string Join(const std::string& a, const std::string& b) { return (std::filesystem::path(a) / b).string(); }

// Creates missing parent folders first, since fopen does not. A failed write can leave a partial
// file behind.
bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that it runs even after a short write. Its result counts because
    // buffered bytes may reach the disk only then.
    return (std::fclose(f) == 0) && ok;
}

// Clamps before rounding, so out-of-range colours saturate instead of wrapping round in the cast:
// 1.2 gives 255, -0.1 gives 0 and 0.5 gives 128.
std::uint8_t Byte(float v) { return static_cast<std::uint8_t>(std::lround(Clamp01(v) * 255.0f)); }

// 18-byte header; rows top first (descriptor bit 5).
void TgaHeader(std::vector<std::uint8_t>& out, int type, int width, int height, int depth, bool colourMap)
{
    // Assigning replaces whatever out held, so the header must be written before any pixel is
    // appended. Sizes are stored low byte first: a width of 1024 becomes 0, 4. With a colour map
    // the entry count is 0, 1, which is 256, at 24 bits each.
    out = {0,
           static_cast<std::uint8_t>(colourMap ? 1 : 0),
           static_cast<std::uint8_t>(type),
           0,
           0,
           static_cast<std::uint8_t>(colourMap ? 0 : 0),
           static_cast<std::uint8_t>(colourMap ? 1 : 0),
           static_cast<std::uint8_t>(colourMap ? 24 : 0),
           0,
           0,
           0,
           0,
           static_cast<std::uint8_t>(width & 0xFF),
           static_cast<std::uint8_t>(width >> 8),
           static_cast<std::uint8_t>(height & 0xFF),
           static_cast<std::uint8_t>(height >> 8),
           static_cast<std::uint8_t>(depth),
           0x20};
}

}  // namespace

// Built on the first call and then shared by reference. The cube fills entries 0 to 215, the greys
// 216 to 239, the blues 240 to 247 and the violets 248 to 255. A cube colour sits at 36r + 6g + b,
// so magenta (5, 0, 5) is entry 185. Reordering or resizing any part changes the meaning of the
// indices already written to files.
const std::vector<Rgb>& Palette()
{
    static const std::vector<Rgb> palette = [] {
        std::vector<Rgb> p;
        // A 6 x 6 x 6 colour cube (black first, pure magenta among them for the colour key)...
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) p.push_back({r / 5.0f, g / 5.0f, b / 5.0f});
        // ...a fine grey ramp for text, metal and smoke...
        for (int i = 1; i <= 24; ++i) {
            // Runs from 0.04 to 0.96; black and white are left out because the cube already has
            // them.
            const float v = i / 25.0f;
            p.push_back({v, v, v});
        }
        // ...and the deep blues and violets of space.
        for (int i = 1; i <= 8; ++i) p.push_back({0.02f * i, 0.015f * i, 0.05f * i});
        for (int i = 1; i <= 8; ++i) p.push_back({0.05f * i, 0.02f * i, 0.07f * i});
        return p;
    }();
    return palette;
}

// Linear search by squared distance in RGB. The comparison is strict, so of equally near entries
// the lowest index wins. The input is clamped first, so an overbright colour is matched as it
// would be displayed.
int NearestPaletteIndex(const Rgb& c)
{
    const std::vector<Rgb>& p = Palette();
    int best = 0;
    float bestDistance = 1e30f;
    for (size_t i = 0; i < p.size(); ++i) {
        const float dr = Clamp01(c.r) - p[i].r, dg = Clamp01(c.g) - p[i].g, db = Clamp01(c.b) - p[i].b;
        const float d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

bool WritePalette(const std::string& runFolder)
{
    std::vector<std::uint8_t> bytes;
    for (const Rgb& c : Palette()) {
        bytes.push_back(Byte(c.r));
        bytes.push_back(Byte(c.g));
        bytes.push_back(Byte(c.b));
    }
    // 256 entries of three bytes make 768. If the palette ever has another size, nothing is
    // written and the caller gets false.
    return bytes.size() == 768 && WriteBytes(Join(runFolder, "Drovan.pal"), bytes);
}

bool WriteTexture(const std::string& runFolder, const std::string& name, const Image& image)
{
    std::vector<std::uint8_t> rgb;
    // Type 2 is uncompressed true colour and type 1, used below, is colour-mapped. Targa stores a
    // colour as blue, green, red, hence the reversed order of the pushes.
    TgaHeader(rgb, 2, image.width, image.height, 24, false);
    for (const Rgb& c : image.pixels) {
        rgb.push_back(Byte(c.b));
        rgb.push_back(Byte(c.g));
        rgb.push_back(Byte(c.r));
    }
    // The palette goes into the file's colour map too, so that other programs show it.
    std::vector<std::uint8_t> index;
    TgaHeader(index, 1, image.width, image.height, 8, true);
    index[5] = 0;
    index[6] = 1;  // 256 entries
    for (const Rgb& c : Palette()) {
        index.push_back(Byte(c.b));
        index.push_back(Byte(c.g));
        index.push_back(Byte(c.r));
    }
    // Remembers the palette index per 15-bit colour, because a full search for each texel of the
    // 1024 x 512 skies would be slow. -1 marks a colour not yet met.
    std::vector<int> cache(1 << 15, -1);
    for (const Rgb& c : image.pixels) {
        // Keeps the top five bits of each channel: (255, 128, 0) gives 31 << 10 | 16 << 5 | 0 =
        // 32256. Colours that share a key share the index found for the first of them, so the
        // result can depend slightly on pixel order.
        const int key = (Byte(c.r) >> 3) << 10 | (Byte(c.g) >> 3) << 5 | (Byte(c.b) >> 3);
        if (cache[key] < 0) cache[key] = NearestPaletteIndex(c);
        index.push_back(static_cast<std::uint8_t>(cache[key]));
    }
    return WriteBytes(Join(runFolder, "Textures/RGB/" + name + ".tga"), rgb) &&
        WriteBytes(Join(runFolder, "Textures/Index8/" + name + ".tga"), index);
}

namespace {

// Light panels with seams, rivets and wear; grey, so that team colours tint it.
Image HullTexture()
{
    // Panels are 32 x 16 texels, each with its own random brightness. The grime noise spans 128 /
    // 16 = 8 cells, equal to its period, so the sheet tiles in x. The brightness factors multiply,
    // so a texel that is both seam and lit edge gets 0.45 * 1.15. Rows 56 to 71 are darkened last,
    // over the finished panels.
    Image img(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const int px = x / 32, py = y / 16;
            const float panel = 0.62f + 0.12f * Lattice(px, py, 7);
            const float grime = 0.85f + 0.15f * Fbm(x / 16.0f, y / 16.0f, 8, 4, 11);
            float v = panel * grime;
            const int sx = x % 32, sy = y % 16;
            if (sx == 0 || sy == 0) v *= 0.45f;                             // seams
            if (sx == 1 || sy == 1) v *= 1.15f;                             // lit edge
            if ((sx == 4 || sx == 28) && (sy == 4 || sy == 12)) v *= 0.6f;  // rivets
            img.At(x, y) = {v, v, v * 1.02f};
        }
    // A dark stripe and a chevron where the livery sits.
    for (int y = 56; y < 72; ++y)
        for (int x = 0; x < 128; ++x) img.At(x, y) = Scale(img.At(x, y), 0.55f);
    return img;
}

// The noise varies 16 times faster in y than in x, which draws it out into horizontal streaks. 64
// / 32 = 2 cells matches the period, so it tiles in x.
Image MetalTexture()
{
    Image img(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float streak = Fbm(x / 32.0f, y / 2.0f, 2, 3, 23);
            const float v = 0.55f + 0.35f * streak;
            img.At(x, y) = {v * 0.97f, v, v * 1.05f};
        }
    return img;
}

// A radial glow: core falls from about 1 in the middle to 0 at the rim, where (0, 0, 0.4) remains,
// so the corners stay dark blue and not black.
Image EngineTexture()
{
    Image img(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float dx = (x - 31.5f) / 32.0f, dy = (y - 31.5f) / 32.0f;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float core = Clamp01(1.0f - d);
            img.At(x, y) = {core * core * 0.9f, 0.4f * core + 0.5f * core * core, 0.4f + 0.6f * core};
        }
    return img;
}

Image FireTexture()
{
    Image img(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float n = Fbm(x / 8.0f, y / 8.0f, 8, 4, 31);
            // Stretches the noise so that values up to 0.125 are cold black. Powers of heat then
            // make red rise first, green next and blue last: noise 0.5 gives heat 0.6 and a colour
            // of about (0.96, 0.47, 0.17).
            const float heat = Clamp01(n * 1.6f - 0.2f);
            img.At(x, y) = {Clamp01(heat * 1.6f), Clamp01(heat * heat * 1.3f), Clamp01(heat * heat * heat * 0.8f)};
        }
    return img;
}

// The fallback model's face: a clear "something is missing" check.
Image DefaultTexture()
{
    Image img(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool on = ((x / 8) + (y / 8)) % 2 == 0;
            img.At(x, y) = on ? Rgb{0.95f, 0.55f, 0.1f} : Rgb{0.2f, 0.2f, 0.22f};
            // Overwrites the check with a light border two texels wide (0, 1 and 62, 63 on each
            // axis).
            if (x < 2 || y < 2 || x > 61 || y > 61) img.At(x, y) = {0.9f, 0.9f, 0.9f};
        }
    return img;
}

// Equirectangular sky: faint dust, a milky band and many stars.
Image SkyTexture(bool nebula)
{
    const int w = 1024, h = 512;
    Image img(w, h);
    for (int y = 0; y < h; ++y) {
        const float lat = (y + 0.5f) / h * kPi - kPi / 2;
        for (int x = 0; x < w; ++x) {
            const float u = static_cast<float>(x) / w;
            // The band's centre follows a sine of longitude, at most 0.35 radians off the equator.
            // One whole sine period fits the width, so the band meets itself at the seam.
            const float band = std::exp(-std::pow((lat - 0.35f * std::sin(u * 2 * kPi)) / 0.25f, 2.0f));
            // Here and in the nebula clouds the factor on u equals the period, which keeps the
            // left and right edges continuous.
            const float dust = Fbm(u * 16.0f, y / 32.0f, 16, 5, nebula ? 71u : 41u);
            Rgb c{0.004f, 0.006f, 0.014f};
            c = Add(c, Scale(Rgb{0.09f, 0.085f, 0.11f}, band * dust * dust));
            if (nebula) {
                const float cloud = Fbm(u * 8.0f, y / 64.0f, 8, 6, 91u);
                const float wisp = Fbm(u * 12.0f + 3.0f, y / 40.0f, 12, 5, 97u);
                // Noise below 0.42 gives no cloud at all, so clear sky remains between the
                // patches. The wisps are multiplied by glow and so appear inside the clouds alone.
                const float glow = Clamp01((cloud - 0.42f) * 2.6f);
                c = Add(c, Scale(Rgb{0.55f, 0.12f, 0.45f}, glow * glow));
                c = Add(c, Scale(Rgb{0.05f, 0.35f, 0.45f}, Clamp01((wisp - 0.5f) * 2.2f) * glow));
            }
            img.At(x, y) = c;
        }
    }
    // A fixed seed per sky gives the same stars on each run. Every star draws four numbers in a
    // set order (x, y, brightness, tint), so adding or moving a draw changes all later stars.
    Random rng(nebula ? 1234u : 4321u);
    for (int i = 0; i < 2600; ++i) {
        // Stars keep 8 rows away from top and bottom, more than the 4 texels the largest spot
        // reaches, so none is cut off there.
        const float x = rng.Unit() * w, y = 8.0f + rng.Unit() * (h - 16);
        // Cubing makes bright stars rare: a draw of 0.5 gives 0.125.
        const float bright = std::pow(rng.Unit(), 3.0f);
        const float tint = rng.Unit();
        Rgb colour = tint < 0.2f ? Rgb{1.0f, 0.85f, 0.6f} : (tint < 0.45f ? Rgb{0.7f, 0.8f, 1.0f} : Rgb{1, 1, 1});
        Splat(img, x, y, 0.45f + bright * 0.6f, Scale(colour, 0.25f + 0.9f * bright), true);
    }
    return img;
}

// Soft sprites on black, for the additive material.
Image Glow(int size, float sharpness, bool spikes)
{
    Image img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Measured at texel centres, so the sprite is symmetrical for even sizes. The round
            // part reaches 0 at distance 1, which leaves the corners black.
            const float dx = (x + 0.5f) / size * 2 - 1, dy = (y + 0.5f) / size * 2 - 1;
            const float d = std::sqrt(dx * dx + dy * dy);
            float v = std::pow(Clamp01(1.0f - d), sharpness);
            if (spikes)
                v += 0.6f * std::pow(Clamp01(1.0f - std::fabs(dx) * 12), 2) * Clamp01(1 - std::fabs(dy)) +
                    0.6f * std::pow(Clamp01(1.0f - std::fabs(dy) * 12), 2) * Clamp01(1 - std::fabs(dx));
            v = Clamp01(v);
            img.At(x, y) = {v, v, v};
        }
    return img;
}

Image BeamTexture()
{
    Image img(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float a = (x + 0.5f) / 32 - 1, b = (y + 0.5f) / 32 - 1;
            // Bright along its middle in either direction, fading at the ends.
            const float across = std::exp(-a * a * 10.0f) * Clamp01(1.2f - std::fabs(b));
            // The brighter of the two strips is taken, not their sum, so the crossing in the
            // middle does not build up a hot spot.
            const float along = std::exp(-b * b * 10.0f) * Clamp01(1.2f - std::fabs(a));
            const float v = Clamp01(std::max(across, along));
            img.At(x, y) = {v * 0.8f + 0.2f * v * v, v * 0.9f + 0.1f * v * v, v};
        }
    return img;
}

Image SmokeTexture()
{
    Image img(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float dx = (x - 31.5f) / 32, dy = (y - 31.5f) / 32;
            const float edge = Clamp01(1.0f - std::sqrt(dx * dx + dy * dy));
            // Noise breaks up the disc's interior, while edge brings it to 0 at the rim. The last
            // factor caps the puff at 0.7 so that it stays translucent when added.
            const float v = Clamp01(edge * (0.4f + 0.8f * Fbm(x / 8.0f, y / 8.0f, 8, 4, 53))) * 0.7f;
            img.At(x, y) = {v, v, v * 1.05f};
        }
    return img;
}

// Plain white: the software device's copies of bare meshes, tinted by the lit colour.
Image WhiteTexture()
{
    Image img(8, 8);
    for (Rgb& c : img.pixels) c = {1.0f, 1.0f, 1.0f};
    return img;
}

}  // namespace

bool WriteTextures(const std::string& runFolder)
{
    struct Entry {
        const char* name;
        Image image;
    };
    // All images are built before the first is written. The names become file names that the
    // models refer to as strings, so renaming one here means renaming it there. Writing stops at
    // the first failure and leaves the earlier files in place.
    const Entry entries[] = {
        {"hull", HullTexture()},      {"metal", MetalTexture()},       {"engine", EngineTexture()},
        {"fire", FireTexture()},      {"default", DefaultTexture()},   {"stars", SkyTexture(false)},
        {"nebula", SkyTexture(true)}, {"flare", Glow(64, 2.2f, true)}, {"spark", Glow(32, 1.5f, false)},
        {"beam", BeamTexture()},      {"smoke", SmokeTexture()},       {"white", WhiteTexture()},
    };
    for (const Entry& e : entries)
        if (!WriteTexture(runFolder, e.name, e.image)) return false;
    return true;
}

// Magenta is an exact cube entry, so the distance is 0 and this gives 185.
int ColourKeyIndex() { return NearestPaletteIndex({1.0f, 0.0f, 1.0f}); }

bool WriteFontSheet(const std::string& runFolder, const std::string& fontFile, std::vector<Glyph>& glyphs)
{
    FT_Library library;
    if (FT_Init_FreeType(&library)) return false;
    FT_Face face;
    if (FT_New_Face(library, fontFile.c_str(), 0, &face)) {
        FT_Done_FreeType(library);
        return false;
    }
    FT_Set_Pixel_Sizes(face, 0, 9);
    // Ink coverage of the sheet, 0 (transparent) to 1.
    std::vector<float> cover(static_cast<size_t>(kFontSheetWidth) * kFontSheetHeight, 0.0f);
    glyphs.clear();
    const int baseline = 8;
    for (int code = 32; code <= 126; ++code) {
        // Each code gets a fixed cell: 'A' is 65, so k = 33, column 1, row 2, and its rectangle
        // starts at (17, 25). 95 glyphs fill six rows, 72 texels of the sheet's 128.
        const int k = code - 32;
        const int bx = (k % 16) * kFontCellPitchX + 1, by = (k / 16) * kFontCellPitchY + 1;
        // Used when a glyph fails to load. An entry is still pushed, because glyphs is indexed by
        // code - 32 and a gap would shift every later character.
        int advance = 4, width = 3;
        if (FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
            const FT_GlyphSlot g = face->glyph;
            // Advances are in 1/64 pixel; adding 32 before the shift rounds to nearest, so 416
            // (6.5 pixels) gives 7.
            advance = static_cast<int>((g->advance.x + 32) >> 6);
            // The font adds one texel after every glyph; a bold stroke that reaches into
            // that texel widens the rectangle rather than lose its edge.
            width = advance - 1;
            if (g->bitmap.width > 0) width = std::max(width, g->bitmap_left + static_cast<int>(g->bitmap.width));
            width = std::clamp(width, 1, kFontCellWidth);
            for (unsigned row = 0; row < g->bitmap.rows; ++row)
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    const int x = bx + g->bitmap_left + static_cast<int>(col);
                    const int y = by + baseline - g->bitmap_top + static_cast<int>(row);
                    // Ink outside the rectangle is dropped, so no glyph can spill into a
                    // neighbour's cell.
                    if (x < bx || x >= bx + width || y < by || y >= by + kFontCellHeight) continue;
                    cover[static_cast<size_t>(y) * kFontSheetWidth + x] =
                        g->bitmap.buffer[row * g->bitmap.pitch + col] / 255.0f;
                }
        }
        glyphs.push_back({bx, by, width});
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    // 32-bit: white ink with its coverage as alpha, premultiplied, so that blending by
    // alpha and adding give the same glyph.
    std::vector<std::uint8_t> rgba;
    TgaHeader(rgba, 2, kFontSheetWidth, kFontSheetHeight, 32, false);
    rgba[17] = 0x28;  // top row first, 8 alpha bits
    for (float v : cover) {
        // Premultiplied white has the same value in colour and alpha, so one coverage byte fills
        // all four channels.
        const std::uint8_t b = Byte(v);
        rgba.insert(rgba.end(), {b, b, b, b});
    }
    // Palette indices: the software device draws every texel that is not the key at full
    // strength, so only well-covered texels are ink.
    std::vector<std::uint8_t> index;
    TgaHeader(index, 1, kFontSheetWidth, kFontSheetHeight, 8, true);
    index[5] = 0;
    index[6] = 1;  // 256 entries
    for (const Rgb& c : Palette()) index.insert(index.end(), {Byte(c.b), Byte(c.g), Byte(c.r)});
    // Texels below the threshold get the key. The others get a grey, which is always nearer to a
    // grey entry than to magenta, so ink never turns transparent.
    const int key = ColourKeyIndex();
    for (float v : cover)
        index.push_back(static_cast<std::uint8_t>(v >= kInkThreshold ? NearestPaletteIndex({v, v, v}) : key));
    return WriteBytes(Join(runFolder, "Textures/RGB/font.tga"), rgba) &&
        WriteBytes(Join(runFolder, "Textures/Index8/font.tga"), index);
}

bool RasteriseText(const std::string& fontFile, const char* text, int pixelHeight,
                   std::vector<std::vector<bool>>& cells)
{
    FT_Library library;
    if (FT_Init_FreeType(&library)) return false;
    FT_Face face;
    if (FT_New_Face(library, fontFile.c_str(), 0, &face)) {
        FT_Done_FreeType(library);
        return false;
    }
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelHeight));
    // Eight tenths of the height lies above the baseline: 26 gives 20 rows above and 6 for
    // descenders.
    const int height = pixelHeight, baseline = pixelHeight * 8 / 10;
    int width = 0;
    // The first pass adds up advances to size the grid, the second draws. Both add one column
    // between letters and skip characters that fail to load. The cast to unsigned char keeps codes
    // above 127 from turning negative.
    for (const char* p = text; *p; ++p)
        if (FT_Load_Char(face, static_cast<unsigned char>(*p), FT_LOAD_DEFAULT) == 0)
            width += static_cast<int>((face->glyph->advance.x + 32) >> 6) + 1;
    cells.assign(static_cast<size_t>(height), std::vector<bool>(static_cast<size_t>(width), false));
    int pen = 0;
    for (const char* p = text; *p; ++p) {
        if (FT_Load_Char(face, static_cast<unsigned char>(*p), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO)) continue;
        const FT_GlyphSlot g = face->glyph;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                // Monochrome bitmaps pack eight texels to a byte, leftmost in the highest bit:
                // column 10 is byte 1, shifted by 7 - 2 = 5.
                const bool on = (g->bitmap.buffer[row * g->bitmap.pitch + col / 8] >> (7 - col % 8)) & 1;
                const int x = pen + g->bitmap_left + static_cast<int>(col);
                const int y = baseline - g->bitmap_top + static_cast<int>(row);
                // Ink that falls outside the measured grid is dropped.
                if (on && x >= 0 && x < width && y >= 0 && y < height) cells[y][x] = true;
            }
        pen += static_cast<int>((g->advance.x + 32) >> 6) + 1;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // Empty text, or text of which no character loads, gives width 0 and so false.
    return width > 0;
}

}  // namespace content
