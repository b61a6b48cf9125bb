// Checks of what no sanitizer sees: the bytes around the software device's image, the
// device textures that textures keep after a device goes or changes, and the rasterizers'
// shared state, unsettled before each drawing of the second run.
#include "KVR_Rasterizers.h"
#include "KVR_TextureDirectX7.h"
#include "Session.h"

namespace kvr_sequence {

namespace {

// What the harness puts around the software image before drawing: no drawing writes it.
constexpr u8 kGuardByte = 0xA7;

struct LockedFrame {
    explicit LockedFrame(dx::IDirectDrawSurface7* s) : surface(s)
    {
        std::memset(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        if (!surface || surface->Locked() || surface->Lock(nullptr, &desc, dx::DDLOCK_WAIT, nullptr) != dx::DD_OK)
            desc.lpSurface = nullptr;
    }
    ~LockedFrame()
    {
        if (desc.lpSurface) surface->Unlock(nullptr);
    }
    LockedFrame(const LockedFrame&) = delete;
    LockedFrame& operator=(const LockedFrame&) = delete;

    dx::IDirectDrawSurface7* surface;
    dx::DDSURFACEDESC2 desc;
};

}  // namespace

// The back buffer of the software device: the image's rows with their padding up to the pitch,
// and the guard rows above and below. Each byte past a row's width (in every row) and every
// byte of the guard rows is set before drawing.
void Session::GuardSoftwareFrame(KVR_Device* device)
{
    m_guarded = nullptr;
    m_guard_rows_drawn = false;
    auto* d = dynamic_cast<KVR_DeviceSoftware*>(device);
    if (!d || !d->m_back_buffer) return;
    LockedFrame frame(d->m_back_buffer);
    if (!frame.desc.lpSurface) return;
    m_guarded_bytes = std::max(1, d->m_back_buffer->BytesPerPixel());
    u8* bytes = static_cast<u8*>(frame.desc.lpSurface);
    // A back buffer in the format of a primary of more bits than 8 has wider rows.
    const i32 pitch = frame.desc.lPitch, width = static_cast<i32>(frame.desc.dwWidth) * m_guarded_bytes,
              height = static_cast<i32>(frame.desc.dwHeight);
    for (i32 y = 0; y < height; ++y) {
        const bool guard = y < kGuardRows || y >= height - kGuardRows;
        u8* row = bytes + static_cast<ptrdiff_t>(y) * pitch;
        if (guard)
            std::memset(row, kGuardByte, static_cast<size_t>(pitch));
        else
            std::memset(row + width, kGuardByte, static_cast<size_t>(pitch - width));
    }
    m_guarded = d->m_back_buffer;
}

// After drawing on the software device: the bytes set before are as they were (of the guard
// rows only their padding when polygons were drawn past the image's edges).
void Session::CheckSoftwareFrame(KVR_Device* device, const char* drawing)
{
    auto* d = dynamic_cast<KVR_DeviceSoftware*>(device);
    if (!d || !m_guarded || d->m_back_buffer != m_guarded) return;
    m_guarded = nullptr;
    LockedFrame frame(d->m_back_buffer);
    if (!frame.desc.lpSurface) return;
    const u8* bytes = static_cast<const u8*>(frame.desc.lpSurface);
    // A back buffer in the format of a primary of more bits than 8 has wider rows.
    const i32 pitch = frame.desc.lPitch, width = static_cast<i32>(frame.desc.dwWidth) * m_guarded_bytes,
              height = static_cast<i32>(frame.desc.dwHeight);
    for (i32 y = 0; y < height; ++y) {
        const bool guard = y < kGuardRows || y >= height - kGuardRows;
        const u8* row = bytes + static_cast<ptrdiff_t>(y) * pitch;
        for (i32 x = guard && !m_guard_rows_drawn ? 0 : width; x < pitch; ++x)
            if (row[x] != kGuardByte)
                Fail("%s wrote byte %d of %s row %d of the software frame (%d x %d image, pitch %d): %u", drawing, x,
                     guard ? "guard" : "image", y - kGuardRows, width, height - 2 * kGuardRows, pitch, row[x]);
    }
}

// The rasterizers' state that devices and frames share (the bound texture's texels and key,
// the mip level) is what the drawing before left: the first run's drawing starts from the
// previous input's, the second run's from the first run's, mostly the same. Before each
// drawing of the second run it is set to values of the harness's own and the software devices
// let go of their textures, so that a drawing that reads what an earlier one left, instead of
// setting it, draws otherwise than in the first run. The flat colour stays: the software
// device draws untextured faces in the one the last 3D text or outline set.
void Session::UnsettleRasterState()
{
    if (!m_compare) return;
    // Another key and texel each time (0x61 is odd: every byte in turn), so that one that
    // is read where it should not be meets texels that it keys out, or keys out others.
    const u8 turn = static_cast<u8>(0x61 * m_unsettled++);
    static u8 texels[8 * 8];
    std::memset(texels, static_cast<u8>(0x3C + turn), sizeof texels);
    for (KVR_Device* d : m_engine->m_devices)
        if (KVR_DeviceSoftware::IsSoftwareDevice(d)) d->SetTexture(nullptr);
    g_texture_texels = texels;
    g_texture_width = g_texture_height = 8;
    KVR_SetTextureRows(texels, 8, 8);
    g_key = static_cast<u8>(0xC3 + turn);
    g_key4 = g_key * 0x01010101u;
    g_mip_level = 3;
}

// A texture keeps device textures only of the devices its heads have now: a software one of
// the head's software device, a DirectX 7 one on a surface of the head's DirectX 7 device.
// One of a device that is gone points at what went with it.
void Session::CheckDeviceTextures()
{
    for (KVR_Texture* t : All<KVR_Texture>())
        for (i32 head = 0; head < KVR_HEAD_COUNT; ++head) {
            KVR_DeviceTexture* dt = t->m_device_textures[head];
            if (!dt) continue;
            KVR_Device* d = m_engine->m_devices[head];
            if (auto* sw = KVR_TextureSoftware::Of(dt)) {
                if (!KVR_DeviceSoftware::IsSoftwareDevice(d) || sw->Device() != d)
                    Fail("texture e%d keeps on head %d a software device texture of a device that is gone", IdOf(t),
                         head);
            } else if (auto* dx7 = dynamic_cast<KVR_TextureDirectX7*>(dt)) {
                auto* own = dynamic_cast<KVR_DeviceDirectX7*>(d);
                if (!own || (dx7->m_surface && dx7->m_surface->Owner() != own->m_direct_draw))
                    Fail("texture e%d keeps on head %d a DirectX 7 device texture of a device that is gone", IdOf(t),
                         head);
            }
        }
}

}  // namespace kvr_sequence
