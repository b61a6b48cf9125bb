// Helpers of the DirectX 7 device tests: an initialised engine on one test adapter with
// windowed 3D support, devices made through the engine, captured messages and pixels of
// the back buffer and of the presented picture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DirectX/D3D.h"
#include "DirectX/DDraw.h"
#include "Kavorin.h"
#include "KVR_DeviceDirectX7.h"
#include "KVR_Particle.h"
#include "KVR_TextureDirectX7.h"
#include "support/TestSupport.h"

namespace dx7_test {

using kvr_test::Messages;

inline bool Reported(const std::string& text)
{
    for (const std::string& e : Messages().errors)
        if (e.find(text) != std::string::npos) return true;
    return false;
}

inline bool Warned(const std::string& text)
{
    for (const std::string& w : Messages().warnings)
        if (w.find(text) != std::string::npos) return true;
    return false;
}

// One adapter with the classic modes; desktop bits as given.
inline dx::AdapterInfo TestAdapter(i32 desktopBits = 32)
{
    dx::AdapterInfo a{};
    a.guid = dx::GUID{0x7e570001u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    a.description = "Test adapter";
    a.driver_name = "display";
    a.display_index = -1;
    a.primary = true;
    a.desktop_rect = dx::RECT{0, 0, 1024, 768};
    a.desktop = dx::DisplayModeInfo{1024, 768, desktopBits};
    for (i32 bits : {8, 16, 32})
        for (auto wh : {std::pair<i32, i32>{640, 480}, {800, 600}, {1024, 768}})
            a.modes.push_back(dx::DisplayModeInfo{wh.first, wh.second, bits});
    a.vendor_id = 0;
    a.device_id = 0;
    return a;
}

inline win::LRESULT EngineWindowProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l)
{
    return win::DefWindowProcA(h, m, w, l);
}

constexpr const char* kEngineName = "Dx7Test";

class Dx7Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        dx::ClearFaults();
        dx::SetTextureFormatsForTesting({});
        KVR_EnsureDirectDrawModule();
        dx::SetAdaptersForTesting({TestAdapter(DesktopBits())});
        static bool registered = false;
        if (!registered) {
            win::WNDCLASSA wc{};
            wc.lpfnWndProc = EngineWindowProc;
            wc.lpszClassName = kEngineName;
            win::RegisterClassA(&wc);
            registered = true;
        }
        Messages().Clear();
        engine = new KVR_GraphicsEngine(kEngineName, &settings);
        g_graphics_engine = engine;
        kvr_test::InstallCapture(engine);
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        adapter = engine->GetPrimaryDisplayDevice();
        ASSERT_NE(adapter, nullptr);
        adapter->m_3d_16 = 1;
        adapter->m_3d_32 = 1;
        settings.m_display_device[0] = adapter;
        settings.m_display_mode[0] = adapter->FindMode(640, 480, 16);
        ASSERT_NE(settings.m_display_mode[0], nullptr);
        Messages().Clear();
    }

    void TearDown() override
    {
        dx::ClearFaults();
        dx::SetTextureFormatsForTesting({});
        delete engine;
        engine = nullptr;
        g_graphics_engine = nullptr;
        dx::SetAdaptersForTesting({});
    }

    virtual i32 DesktopBits() const { return 32; }

    // A DirectX 7 device of head made by the engine; windowed at width x height, or full
    // screen in the adapter's mode of that size at 16 bits.
    KVR_DeviceDirectX7* Make(bool fullScreen, i32 width = 320, i32 height = 240, i32 head = 0)
    {
        KVR_DisplayMode* mode = adapter->FindMode(fullScreen ? width : 640, fullScreen ? height : 480, 16);
        KVR_Device* made = engine->CreateDevice(head, KVR_DEVICE_DIRECTX7, KVR_DISPLAY_RENDER, adapter, mode,
                                                fullScreen, width, height);
        if (!made) return nullptr;
        EXPECT_EQ(made->GetDeviceType(), 1);
        return static_cast<KVR_DeviceDirectX7*>(made);
    }

    // RGB 8-8-8 of a back-buffer pixel.
    static u32 BackPixel(KVR_DeviceDirectX7* d, i32 x, i32 y) { return d->GetPixel(x, y); }

    static u32 Shown(i32 x, i32 y)
    {
        const dx::PresentedPicture p = dx::LastPresented();
        if (x < 0 || y < 0 || x >= p.width || y >= p.height) return 0xDEADBEEFu;
        return p.pixels[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)];
    }

    KVR_EngineSettings settings;
    KVR_GraphicsEngine* engine = nullptr;
    KVR_DisplayDevice* adapter = nullptr;
};

// A Dx7Test with a windowed 64 x 64 device d made by the engine.
class Dx7DeviceTest : public Dx7Test {
protected:
    void SetUp() override
    {
        Dx7Test::SetUp();
        if (HasFatalFailure()) return;
        d = Make(false, 64, 64);
        ASSERT_NE(d, nullptr);
    }

    KVR_DeviceDirectX7* d = nullptr;
};

// A w x h texture of db with its device texture on head 0 in the device's 32-bit format:
// texel (x, y) is colour(x) but on the last row, which is the key colour and set as the
// texture's key.
inline KVR_Texture* KeyedTexture(KVR_Database* db, const char* name, i32 w, i32 h,
                                 const std::function<u32(i32 x)>& colour)
{
    KVR_Texture* t = new KVR_Texture(db, name, w, h, KVR_TEXTURE_DEVICE_FORMAT, 1);
    t->m_mip_levels = 1;
    t->CreateDeviceTexture(0);
    KVR_DeviceTexture* dt = t->m_device_textures[0];
    EXPECT_NE(dt, nullptr);
    if (!dt) return t;
    u32 pitch = 0;
    u8* p = dt->Lock(t, &pitch, nullptr, 0);
    const u32 key = KVR_Colour::KeyBlue.ToPixel(KVR_PIXELFORMAT_XRGB8888);
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
            const u32 v = y == h - 1 ? key : colour(x);
            std::memcpy(p + y * pitch + x * 4, &v, 4);
        }
    dt->Unlock();
    dt->SetColourKey(&KVR_Colour::KeyBlue, KVR_PIXELFORMAT_XRGB8888);
    return t;
}

}  // namespace dx7_test
