// Checks of what no sanitizer sees: the bytes around the software device's image, and the
// device textures that textures keep after a device goes or changes.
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
