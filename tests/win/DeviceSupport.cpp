/*
 * Implements a device that draws nothing: its overrides write their calls to one script shared by
 * the whole process, and the fallible ones ask that script whether to fail. A test installs the
 * factory, which also resets the script, then sets the failures, lets the engine create devices
 * and reads back the calls and counts.
 */
#include "DeviceSupport.h"

#include "KVR_DisplayDevice.h"
#include "KVR_Sprite.h"

namespace wintest {

DeviceScript& Script()
{
    static DeviceScript script;
    return script;
}

namespace {

KVR_Device* MakeTestDevice(i32 type, i32 head) { return new TestDevice(type, head); }

// A counter of 2 gives true, true, then false from there on. Both 0 and -1 mean no failure, and
// the counter is not taken below zero.
bool Consume(int& counter)
{
    if (counter <= 0) return false;
    --counter;
    return true;
}

}  // namespace

void UseTestDevices()
{
    // Devices must be deleted before this reset, or their destructors take alive below zero.
    Script() = DeviceScript{};
    KVR_SetDeviceFactory(MakeTestDevice);
}

void StopTestDevices() { KVR_SetDeviceFactory(nullptr); }

int CountCalls(const std::string& operation)
{
    int n = 0;
    // Skips a one-digit head and the colon, so "0:SetMode" matches "SetMode".
    for (const std::string& c : Script().calls)
        if (c.size() > 2 && c.compare(2, std::string::npos, operation) == 0) ++n;
    return n;
}

TestDevice::TestDevice(int type, int head) : KVR_Device(head), m_type(type)
{
    ++Script().made;
    ++Script().alive;
}

TestDevice::~TestDevice()
{
    Note("Delete");
    --Script().alive;
}

void TestDevice::Note(const char* operation) { Script().calls.push_back(std::to_string(m_head) + ":" + operation); }

i32 TestDevice::Initialise()
{
    Note("Initialise");
    // Tested before the counter, so a refused full-screen device does not use up fail_initialise.
    if (Script().fail_full_screen && m_full_screen) return 1;
    return Consume(Script().fail_initialise) ? 1 : 0;
}

i32 TestDevice::InitialiseRendering()
{
    Note("InitialiseRendering");
    return Consume(Script().fail_initialise_rendering) ? 1 : 0;
}

i32 TestDevice::SetMode(KVR_DisplayMode* mode)
{
    KVR_Device::SetMode(mode);
    Note("SetMode");
    if (Consume(Script().fail_set_mode)) {
        m_ready = false;
        return 1;
    }
    m_ready = true;
    return 0;
}

bool TestDevice::ChooseTextureFormats()
{
    Note("ChooseTextureFormats");
    return Script().formats_change;
}

void TestDevice::EvictAllTextures(bool, bool) { Note("EvictAllTextures"); }

KVR_Sprite* TestDevice::SetCursor(KVR_Sprite* sprite, bool)
{
    Note("SetCursor");
    ++m_cursor_sets;
    KVR_Sprite* previous = m_cursor_sprite;
    m_cursor_sprite = sprite;
    return previous;
}

void TestDevice::SetGamma(f32 level)
{
    Note("SetGamma");
    m_gamma = level;
}

void TestDevice::SetTexture(KVR_Texture*) { Note("SetTexture"); }

void TestDevice::RefreshDisplay()
{
    Note("RefreshDisplay");
    ++m_refreshes;
}

void TestDevice::FlipToGDISurface() { Note("FlipToGDISurface"); }

void TestDevice::ReleaseSurfaces()
{
    Note("ReleaseSurfaces");
    m_ready = false;
}

void TestDevice::Release()
{
    Note("Release");
    KVR_Device::Release();
}

}  // namespace wintest
