// What the rasterizer's queue keeps for its draws, against calls that queue nothing.
#include "DirectX/Raster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace dx::raster;

namespace {

struct Canvas {
    i32 w, h;
    std::vector<u8> colour;
    std::vector<f32> depth;
    Target target;
    Depth zb;

    Canvas(i32 width, i32 height) : w(width), h(height)
    {
        colour.assign(static_cast<size_t>(width) * height * 4, 0);
        depth.assign(static_cast<size_t>(width) * height, 1.0f);
        target = Target{colour.data(), width, height, width * 4, kXRGB8888};
        zb = Depth{reinterpret_cast<u8*>(depth.data()), width, height, width * 4, 32};
    }
    u32 At(i32 x, i32 y) const
    {
        u32 v;
        std::memcpy(&v, colour.data() + (static_cast<size_t>(y) * w + x) * 4, 4);
        return v & 0xFFFFFF;
    }
};

// A one-level 32-bit texture whose texels the test rewrites or frees.
struct Image {
    std::vector<u32> texels;
    Texture tex;
    Image(i32 size, u64 cache_id, u32 seed)
    {
        texels.resize(static_cast<size_t>(size) * size);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = 0xFF000000u | ((static_cast<u32>(i) + seed) * 2654435761u >> 8);
        tex.format = kXRGB8888;
        tex.level_count = 1;
        tex.levels[0] = TextureLevel{reinterpret_cast<const u8*>(texels.data()), size, size, size * 4};
        tex.cache_id = cache_id;
        tex.version = 1;
    }
};

// "" when the pictures are the same, else where and how they first differ.
std::string Difference(const Canvas& a, const Canvas& b)
{
    for (i32 y = 0; y < a.h; ++y)
        for (i32 x = 0; x < a.w; ++x)
            if (a.At(x, y) != b.At(x, y))
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a.At(x, y)) +
                    " against " + std::to_string(b.At(x, y));
    return "";
}

Vertex V(f32 x, f32 y, f32 u, f32 v) { return Vertex{x, y, 0.5f, 1.0f, 0xFFFFFFFFu, 0, u, v}; }

State Sampling(const Texture* texture)
{
    State s;
    s.mag_filter = kFilterPoint;
    s.min_filter = kFilterPoint;
    s.mip_filter = kMipNone;
    s.colour_key = 1;
    s.texture = texture;
    return s;
}

// One texel of the texture per pixel, the texture's corner at (4, 4).
void DrawTexture(Rasterizer& r, const Texture& t)
{
    const f32 n = static_cast<f32>(t.levels[0].width);
    const Vertex quad[4] = {V(4, 4, 0, 0), V(4 + n, 4, 1, 0), V(4 + n, 4 + n, 1, 1), V(4, 4 + n, 0, 1)};
    r.Draw(Sampling(&t), kTriangleFan, quad, 4, nullptr, 4);
}

// A call whose only triangle names vertices past the three it gives.
void DrawNothing(Rasterizer& r, const Texture& t)
{
    const Vertex three[3] = {V(0, 0, 0, 0), V(60, 0, 1, 0), V(0, 60, 0, 1)};
    const u16 past[3] = {3, 4, 5};
    r.Draw(Sampling(&t), kTriangleList, three, 3, past, 3);
}

// The pictures draw gives on a deferred rasterizer of one thread and on one of four, each on
// a w x h canvas of its own.
std::vector<Canvas> OnOneAndFourThreads(i32 w, i32 h, const std::function<void(Rasterizer&, i32 threads)>& draw)
{
    std::vector<Canvas> canvases;
    canvases.reserve(2);  // the canvases' targets point into them
    for (i32 threads : {1, 4}) {
        Canvas& cv = canvases.emplace_back(w, h);
        Rasterizer r(threads);
        r.SetDeferred(true);
        r.SetTarget(cv.target, &cv.zb);
        draw(r, threads);
    }
    return canvases;
}

}  // namespace

TEST(RasterQueueStates, ACallThatQueuesNothingLeavesNothingALaterCallCanBeDrawnWith)
{
    // Each case: an all-past-the-end call with one texture, whatever the caller does next with
    // its textures, then a draw that must come out as on one thread.
    struct Case {
        const char* name;
        std::function<void(Rasterizer&, std::vector<std::unique_ptr<Image>>&)> run;
    };
    const std::vector<Case> cases = {
        {"a 4 x 4 texture, then a 64 x 64 one, neither kept",
         [](Rasterizer& r, std::vector<std::unique_ptr<Image>>& keep) {
             keep.push_back(std::make_unique<Image>(4, 0, 1));
             DrawNothing(r, keep.back()->tex);
             keep.push_back(std::make_unique<Image>(64, 0, 2));
             DrawTexture(r, keep.back()->tex);
         }},
        {"a kept texture whose texels and key change",
         [](Rasterizer& r, std::vector<std::unique_ptr<Image>>& keep) {
             keep.push_back(std::make_unique<Image>(32, 11, 3));
             Image& img = *keep.back();
             DrawNothing(r, img.tex);
             for (size_t i = 0; i < img.texels.size(); i += 3) img.texels[i] = 0xFF123456u;
             img.tex.has_key = true;
             img.tex.key = 0xFF123456u;
             ++img.tex.version;
             DrawTexture(r, img.tex);
         }},
        {"a kept texture dropped, then another one",
         [](Rasterizer& r, std::vector<std::unique_ptr<Image>>& keep) {
             keep.push_back(std::make_unique<Image>(16, 21, 4));
             DrawNothing(r, keep.back()->tex);
             r.ForgetTextures();
             keep.push_back(std::make_unique<Image>(64, 22, 5));
             DrawTexture(r, keep.back()->tex);
         }},
        {"a kept texture forgotten, then another one",
         [](Rasterizer& r, std::vector<std::unique_ptr<Image>>& keep) {
             keep.push_back(std::make_unique<Image>(8, 31, 6));
             DrawNothing(r, keep.back()->tex);
             r.ForgetTexture(31);
             keep.push_back(std::make_unique<Image>(64, 32, 7));
             DrawTexture(r, keep.back()->tex);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Canvas> canvases = OnOneAndFourThreads(72, 72, [&](Rasterizer& r, i32 threads) {
            std::vector<std::unique_ptr<Image>> keep;
            c.run(r, keep);
            EXPECT_EQ(threads > 1, r.HasQueued());
            r.Flush();
            EXPECT_EQ(r.TrianglesDrawn(), 2u);
        });
        EXPECT_EQ("", Difference(canvases[0], canvases[1]));
        // The picture is the last texture's, one texel a pixel.
        EXPECT_NE(canvases[0].At(21, 20), 0u);
    }
}

TEST(RasterQueueStates, AnEmptyCallBetweenQueuedDrawsKeepsTheirTexturesAsTheyWere)
{
    // A queued draw, an empty call with the same kept texture and state (which shares the draw's
    // state), then the texels change: the first draw still shows the old texels, the last the new.
    const std::vector<Canvas> canvases = OnOneAndFourThreads(160, 80, [](Rasterizer& r, i32) {
        Image img(64, 41, 9);
        DrawTexture(r, img.tex);
        DrawNothing(r, img.tex);
        for (u32& t : img.texels) t ^= 0x00FFFFFFu;
        ++img.tex.version;
        const Vertex quad[4] = {V(80, 4, 0, 0), V(144, 4, 1, 0), V(144, 68, 1, 1), V(80, 68, 0, 1)};
        r.Draw(Sampling(&img.tex), kTriangleFan, quad, 4, nullptr, 4);
        r.Flush();
    });
    EXPECT_EQ("", Difference(canvases[0], canvases[1]));
    EXPECT_EQ(canvases[0].At(10, 10) ^ 0xFFFFFFu, canvases[0].At(86, 10));
}
