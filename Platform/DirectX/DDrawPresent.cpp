// Presentation of primary surfaces: in the window's SDL renderer when there is a
// display, else in memory for the tests.
#include "DirectX/DDrawInternal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#ifndef KVR_EXPORTER
#include <SDL.h>
#endif

namespace dx {

namespace {

// Guards g_picture and g_spare. Present holds it briefly twice, to take the spare memory and to
// publish the result, so conversion and drawing run without blocking LastPresented.
std::mutex g_picture_mutex;
PresentedPicture g_picture;
std::vector<u32> g_spare;  // the picture before the last, whose memory the next one reuses

// One colour channel of a pixel layout. The mask 0xF800 gives shift 11 and max 31; a max of 0
// marks a channel the layout does not have.
struct Channel {
    u32 mask = 0;
    i32 shift = 0;
    u32 max = 0;
};

Channel ChannelOf(u32 mask)
{
    Channel c;
    c.mask = mask;
    // An empty mask has to leave here, because the search for the lowest set bit below would find
    // none.
    if (!mask) return c;
    while (!((mask >> c.shift) & 1u)) ++c.shift;
    c.max = mask >> c.shift;
    return c;
}

// Scales a channel to 0..255 with rounding. For five bits, 16 becomes (16 * 255 + 15) / 31 = 132
// and 31 becomes 255.
inline u32 Expand(u32 pixel, const Channel& c)
{
    if (!c.max) return 0;
    const u32 v = (pixel & c.mask) >> c.shift;
    return (v * 255u + c.max / 2) / c.max;
}

#ifndef KVR_EXPORTER
// What IDirectDraw7 keeps behind m_presenter between calls, so the renderer and texture are reused
// while the window and picture size stay the same.
struct Presenter {
    HWND hwnd = nullptr;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    i32 texture_width = 0;
    i32 texture_height = 0;
};

bool ShowsWindows()
{
    if (!win::HasDisplay()) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    // SDL reports no driver before its video part is started, hence the null test. The dummy
    // driver counts as having no windows, and the picture then stays in memory.
    return driver && std::string(driver) != "dummy";
}
#endif

}  // namespace

// Takes one of several routes by layout: a table for palette indices, direct routes for the common
// 32-bit layout, a table for 16-bit pixels, and a general loop for the rest. The output rows are
// packed without padding, w values each, so out needs room for w * h values.
void ConvertToRGB(const u8* pixels, i32 pitch, const DDPIXELFORMAT& pf, const PALETTEENTRY* palette, i32 w, i32 h,
                  const u8 levels[256], u32* out)
{
    // Bits are rounded up to whole bytes, so 15 bits take 2.
    const i32 bytes = static_cast<i32>((pf.dwRGBBitCount + 7) / 8);
    if (pf.dwFlags & DDPF_PALETTEINDEXED8) {
        // Palette and levels are combined once per index, leaving a single lookup for each pixel.
        u32 table[256];
        for (u32 i = 0; i < 256; ++i) {
            const u32 r = palette ? palette[i].peRed : i, g = palette ? palette[i].peGreen : i,
                      b = palette ? palette[i].peBlue : i;
            table[i] = (static_cast<u32>(levels[r]) << 16) | (static_cast<u32>(levels[g]) << 8) | levels[b];
        }
        for (i32 y = 0; y < h; ++y) {
            const u8* row = pixels + static_cast<size_t>(y) * pitch;
            for (i32 x = 0; x < w; ++x) *out++ = table[row[x]];
        }
        return;
    }
    const Channel r = ChannelOf(pf.dwRBitMask), g = ChannelOf(pf.dwGBitMask), b = ChannelOf(pf.dwBBitMask);
    auto colour = [&](u32 v) {
        return (static_cast<u32>(levels[Expand(v, r)]) << 16) | (static_cast<u32>(levels[Expand(v, g)]) << 8) |
            levels[Expand(v, b)];
    };
    // The masks must match exactly, since the routes below rely on blue, green and red lying in
    // bytes 0, 1 and 2.
    if (bytes == 4 && pf.dwRBitMask == 0xFF0000 && pf.dwGBitMask == 0xFF00 && pf.dwBBitMask == 0xFF) {
        bool identity = true;
        for (u32 i = 0; i < 256 && identity; ++i) identity = levels[i] == i;
        // On a little-endian machine the loaded word already has the output's order. Elsewhere the
        // byte-by-byte loop further down does the work.
        if (identity && std::endian::native == std::endian::little) {
            // The usual case, the gamma at its default: the pixels as they are, without the top byte.
            for (i32 y = 0; y < h; ++y) {
                const u8* p = pixels + static_cast<size_t>(y) * pitch;
                for (i32 x = 0; x < w; ++x) {
                    u32 v;
                    std::memcpy(&v, p + static_cast<size_t>(x) * 4, 4);
                    out[x] = v & 0xFFFFFFu;
                }
                out += w;
            }
            return;
        }
        for (i32 y = 0; y < h; ++y) {
            const u8* p = pixels + static_cast<size_t>(y) * pitch;
            for (i32 x = 0; x < w; ++x, p += 4)
                *out++ = (static_cast<u32>(levels[p[2]]) << 16) | (static_cast<u32>(levels[p[1]]) << 8) | levels[p[0]];
        }
        return;
    }
    if (bytes == 2) {
        // Every 16-bit value once, kept while the layout and levels stay, then one lookup a pixel.
        struct Table {
            u32 masks[3] = {};
            u8 levels[256] = {};
            std::vector<u32> colours;
        };
        // Each thread has its own table, so conversions on several threads need no lock.
        thread_local Table table;
        const u32 masks[3] = {pf.dwRBitMask, pf.dwGBitMask, pf.dwBBitMask};
        // Both masks and levels are compared by value, because the caller's arrays may sit at the
        // same address with new contents. A change in either rebuilds the 65536 entries.
        if (table.colours.empty() || std::memcmp(table.masks, masks, sizeof masks) != 0 ||
            std::memcmp(table.levels, levels, sizeof table.levels) != 0) {
            table.colours.resize(65536);
            for (u32 v = 0; v < 65536; ++v) table.colours[v] = colour(v);
            std::memcpy(table.masks, masks, sizeof masks);
            std::memcpy(table.levels, levels, sizeof table.levels);
        }
        const u32* colours = table.colours.data();
        for (i32 y = 0; y < h; ++y) {
            const u8* p = pixels + static_cast<size_t>(y) * pitch;
            for (i32 x = 0; x < w; ++x, p += 2)
                *out++ = colours[static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8)];
        }
        return;
    }
    // Reached by the remaining sizes, such as 8-bit 3-3-2, 24-bit and 32-bit with other masks.
    // Bytes are joined lowest first, whatever the machine's own order.
    for (i32 y = 0; y < h; ++y) {
        const u8* p = pixels + static_cast<size_t>(y) * pitch;
        for (i32 x = 0; x < w; ++x, p += bytes) {
            u32 v = 0;
            for (i32 k = 0; k < bytes; ++k) v |= static_cast<u32>(p[k]) << (8 * k);
            *out++ = colour(v);
        }
    }
}

PresentedPicture LastPresented()
{
    // The picture is copied under the lock, so the caller's copy does not change with the next
    // Present.
    std::lock_guard<std::mutex> lock(g_picture_mutex);
    return g_picture;
}

void IDirectDraw7::Present(IDirectDrawSurface7* primary)
{
    // The part of the primary to show: all of it in full screen; in a window, the
    // desktop area under the client area of the clipper's (or the level's) window.
    // A client area reaching past the desktop shows black there, so the picture
    // keeps the client's size and place.
    RECT area = {0, 0, primary->Width(), primary->Height()};
    i32 picture_w = area.right, picture_h = area.bottom, at_x = 0, at_y = 0;
    HWND window = m_window;
    if (!(m_coop_flags & DDSCL_EXCLUSIVE)) {
        IDirectDrawClipper* clipper = primary->m_clipper;
        HWND clip_window = nullptr;
        // The clipper's window takes precedence over the one of the cooperative level.
        if (clipper && clipper->GetHWnd(&clip_window) == DD_OK) window = clip_window;
        RECT client;
        win::POINT origin = {0, 0};
        // Without a usable window the defaults above stand and the whole primary is shown.
        if (window && win::GetClientRect(window, &client) && win::ClientToScreen(window, &origin)) {
            const i32 left = origin.x - m_adapter.desktop_rect.left, top = origin.y - m_adapter.desktop_rect.top;
            // With the desktop starting at 0, a 640 wide client area at x = -20 gives left -20,
            // columns 0 to 620 of the primary, and at_x 20. The picture stays 640 wide.
            RECT r = {std::max(left, 0), std::max(top, 0), std::min(left + client.right, area.right),
                      std::min(top + client.bottom, area.bottom)};
            // Nothing of the client area lies on the desktop, so the last picture and its count
            // stay as they were.
            if (r.right <= r.left || r.bottom <= r.top) return;
            area = r;
            picture_w = client.right;
            picture_h = client.bottom;
            at_x = r.left - left;
            at_y = r.top - top;
        }
    }
    const i32 w = area.right - area.left, h = area.bottom - area.top;

    u8 levels[256];
    // A gamma of 251 gives exponent 1 and an unchanged level table, which ConvertToRGB detects for
    // its fast route. At 502 the exponent is 0.5 and level 64 rises to 128. The lower bound of 1
    // avoids a division by zero.
    const double exponent = 251.0 / static_cast<double>(std::max(1, m_gamma));
    for (int i = 0; i < 256; ++i) levels[i] = static_cast<u8>(std::lround(255.0 * std::pow(i / 255.0, exponent)));

    std::vector<u32> picture;
    {
        std::lock_guard<std::mutex> lock(g_picture_mutex);
        // Leaves g_spare empty. A second call running at the same time would find no spare and
        // allocate its own memory.
        picture.swap(g_spare);
    }
    picture.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    const u8* start = primary->Pixels() + static_cast<size_t>(area.top) * primary->Pitch() +
        static_cast<size_t>(area.left) * primary->BytesPerPixel();
    ConvertToRGB(start, primary->Pitch(), primary->PixelFormat(),
                 primary->Palette() ? primary->Palette()->Entries() : nullptr, w, h, levels, picture.data());
    // Clipping made the visible part smaller than the client area, so it is copied row by row into
    // a black picture of the full size at its offset.
    if (w != picture_w || h != picture_h) {
        std::vector<u32> framed(static_cast<size_t>(picture_w) * static_cast<size_t>(picture_h), 0);
        for (i32 y = 0; y < h; ++y)
            std::memcpy(&framed[static_cast<size_t>(at_y + y) * picture_w + at_x], &picture[static_cast<size_t>(y) * w],
                        static_cast<size_t>(w) * sizeof(u32));
        picture.swap(framed);
    }
    bool shown = false;
#ifndef KVR_EXPORTER
    SDL_Window* sdl_window = (window && ShowsWindows()) ? win::GetSDLWindow(window) : nullptr;
    if (sdl_window) {
        Presenter* p = static_cast<Presenter*>(m_presenter);
        if (p && p->window != sdl_window) {
            // This deletes the object p points to and clears m_presenter, so p must be reset
            // before the next test.
            ReleasePresenter();
            p = nullptr;
        }
        if (!p) {
            p = new Presenter;
            p->hwnd = window;
            p->window = sdl_window;
            // SDL allows one renderer for a window, so an existing one is taken before a new one
            // is tried.
            p->renderer = SDL_GetRenderer(sdl_window);
            if (!p->renderer) p->renderer = SDL_CreateRenderer(sdl_window, -1, 0);
            m_presenter = p;
        }
        // The texture has the picture's size, not the window's; resizing the client area replaces
        // it.
        if (p->renderer && (!p->texture || p->texture_width != picture_w || p->texture_height != picture_h)) {
            if (p->texture) SDL_DestroyTexture(p->texture);
            p->texture = SDL_CreateTexture(p->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                           picture_w, picture_h);
            p->texture_width = picture_w;
            p->texture_height = picture_h;
        }
        // SDL_UpdateTexture returns 0 on success. On failure shown stays false, but the picture is
        // still recorded below.
        if (p->renderer && p->texture &&
            SDL_UpdateTexture(p->texture, nullptr, picture.data(), picture_w * static_cast<int>(sizeof(u32))) == 0) {
            int ow = 0, oh = 0;
            SDL_GetRendererOutputSize(p->renderer, &ow, &oh);
            const RECT fit = win::FitRect(picture_w, picture_h, ow, oh);
            const SDL_Rect dst = {fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top};
            // SDL_RenderClear uses the current draw colour, so black is set first; it remains
            // wherever dst does not cover the output.
            SDL_SetRenderDrawColor(p->renderer, 0, 0, 0, 255);
            SDL_RenderClear(p->renderer);
            SDL_RenderCopy(p->renderer, p->texture, nullptr, &dst);
            SDL_RenderPresent(p->renderer);
            shown = true;
        }
    }
#endif
    std::lock_guard<std::mutex> lock(g_picture_mutex);
    ++g_picture.count;
    g_picture.window = window;
    g_picture.width = picture_w;
    g_picture.height = picture_h;
    g_picture.on_display = shown;
    // The new pixels go into g_picture, the previous ones come out into picture, and the next swap
    // parks them in g_spare for reuse. The count has to change under the same lock, so a reader
    // sees it together with its pixels.
    g_picture.pixels.swap(picture);
    g_spare.swap(picture);
}

void IDirectDraw7::ReleasePresenter()
{
#ifndef KVR_EXPORTER
    Presenter* p = static_cast<Presenter*>(m_presenter);
    if (!p) return;
    // A destroyed window took its renderer and textures with it; a renderer the
    // window keeps stays with the window.
    if (p->texture && win::GetSDLWindow(p->hwnd) == p->window) SDL_DestroyTexture(p->texture);
    // The renderer itself is not destroyed here, so a later presenter for the same window can pick
    // it up through SDL_GetRenderer.
    m_presenter = nullptr;
    delete p;
#endif
}

}  // namespace dx
