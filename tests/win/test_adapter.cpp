// Display adapters from a scripted enumeration: the mode filter and order, primary
// and secondary flags, card classes and the windowed-support probe, a missing module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DirectX/DDraw.h"
#include "KVR_DisplayDevice.h"
#include "KVR_EngineSettings.h"
#include "KVR_GraphicsEngine.h"
#include "DeviceSupport.h"
#include "Windows/Windows.h"
#include "support/TestSupport.h"

namespace {

using kvr_test::Messages;

// The number goes into the first and the last field, so Guid(0) and Guid(9) differ in both and are
// equal only to themselves.
dx::GUID Guid(u8 n) { return dx::GUID{0x77770000u + n, 1, 2, {3, 4, 5, 6, 7, 8, 9, n}}; }

// Describes one card for the scripted enumeration. Number 0 is the primary one, and the default
// vendor and device give card class 2, which needs no probe, so tests that are not about probing
// create no devices.
dx::AdapterInfo Adapter(u8 n, const char* name, int display, std::vector<dx::DisplayModeInfo> modes,
                        u32 vendor = 0x102B, u32 device = 0x0525)
{
    dx::AdapterInfo a;
    a.guid = Guid(n);
    a.description = name;
    a.driver_name = "drv";
    a.display_index = display;
    a.primary = n == 0;
    a.desktop_rect = dx::RECT{0, 0, 1024, 768};
    a.modes = std::move(modes);
    // Reads a.modes, not the parameter, which has been moved from by now. The first listed mode
    // serves as the desktop mode, with 640 x 480 x 16 when the list is empty.
    a.desktop = a.modes.empty() ? dx::DisplayModeInfo{640, 480, 16} : a.modes.front();
    a.vendor_id = vendor;
    a.device_id = device;
    return a;
}

// Gives each test scripted adapters, two monitors and test devices, and undoes all of it
// afterwards, because these settings are global and would otherwise reach the next test.
class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVR_EnsureDirectDrawModule();
        wintest::UseTestDevices();
        Messages().Clear();
        // Two monitors side by side, so display indexes 0 and 1 have a monitor and an index such
        // as 7 has none.
        win::SetMonitorsForTesting({win::RECT{0, 0, 1024, 768}, win::RECT{1024, 0, 2048, 768}});
    }
    void TearDown() override
    {
        if (m_engine) {
            // The engine goes first, while the adapters, monitors and device factory it was
            // started with are still in place.
            delete m_engine;  // clears g_graphics_engine
            m_engine = nullptr;
        }
        g_graphics_engine = nullptr;
        dx::SetAdaptersForTesting({});
        win::SetMonitorsForTesting({});
        // Some tests unregister DDRAW or replace it with entry points of their own, so the usual
        // module is put back.
        dx::RegisterDDrawModule();
        wintest::StopTestDevices();
    }
    // A new engine whose Init enumerates; returns Init's result.
    u32 Start()
    {
        // Overwrites m_engine without deleting the old one. A test that starts a second engine
        // must delete the first itself, since TearDown frees just the last.
        m_engine = new KVR_GraphicsEngine("AdapterTest", &m_settings);
        g_graphics_engine = m_engine;
        // Installed before Init, so that messages from the enumeration are captured too.
        kvr_test::InstallCapture(m_engine);
        return m_engine->Init(nullptr, nullptr);
    }
    static std::vector<std::vector<int>> Modes(KVR_DisplayDevice* d)
    {
        // One {width, height, depth} entry per mode in list order, so a single comparison checks
        // the contents, the order and the absence of duplicates.
        std::vector<std::vector<int>> out;
        for (KVR_DisplayMode* m = d->FirstMode(); m; m = d->NextMode(m))
            out.push_back({m->m_width, m->m_height, m->m_bpp});
        return out;
    }

    // The engine is given a pointer to these settings. They outlive it because TearDown deletes
    // the engine before the fixture's members are destroyed.
    KVR_EngineSettings m_settings;
    KVR_GraphicsEngine* m_engine = nullptr;
};

TEST_F(AdapterTest, OneDriverGivesOnePrimaryRecordWithFilteredSortedModes)
{
    // The desktop mode is among the listed ones.
    dx::SetAdaptersForTesting({Adapter(0, "Only card", 0,
                                       {{1600, 1200, 32},
                                        {640, 480, 16},
                                        {1152, 864, 16},
                                        {800, 600, 16},
                                        {640, 480, 8},
                                        {800, 600, 32},
                                        {320, 200, 16},
                                        {1280, 1024, 16},
                                        {1024, 768, 16}})});
    ASSERT_EQ(Start(), 0u);
    ASSERT_EQ(m_engine->m_display_devices.size(), 1u);
    KVR_DisplayDevice* d = m_engine->GetPrimaryDisplayDevice();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->m_name, "Only card");
    EXPECT_TRUE(d->m_primary);
    EXPECT_FALSE(d->m_secondary);
    ASSERT_NE(d->m_guid, nullptr);
    const dx::GUID g = Guid(0);
    EXPECT_EQ(std::memcmp(d->m_guid, &g, 16), 0);
    // Five of the nine listed modes pass the filter, and the record's own 640 x 480 modes at 8 and
    // 16 bits make seven. Depth sorts before size, which is why 800 x 600 x 32 comes after 1280 x
    // 1024 x 16.
    EXPECT_EQ(Modes(d),
              (std::vector<std::vector<int>>{{640, 480, 8},
                                             {640, 480, 16},
                                             {800, 600, 16},
                                             {1024, 768, 16},
                                             {1280, 1024, 16},
                                             {800, 600, 32},
                                             {1600, 1200, 32}}));
    // These three miss for different reasons: the first was listed but filtered out, the second
    // was not listed, and the third was listed at 32 bits only, so a lookup must match the depth
    // as well.
    EXPECT_EQ(d->FindMode(1152, 864, 16), nullptr);
    EXPECT_EQ(d->FindMode(1024, 768, 24), nullptr);
    EXPECT_EQ(d->FindMode(1600, 1200, 16), nullptr);
    // Our adapter's card class credits it with windowed 3D without any probe.
    EXPECT_EQ(d->m_card_class, 2);
    EXPECT_TRUE(d->m_3d_16);
    EXPECT_TRUE(d->m_3d_32);
    EXPECT_EQ(wintest::Script().made, 0) << "no device was created during Init";
    EXPECT_EQ(m_engine->GetSecondaryDisplayDevice(), nullptr);
    EXPECT_EQ(m_engine->GetFlaggedSecondaryDisplayDevice(), nullptr);
    EXPECT_FALSE(m_engine->SecondaryMatchesPrimary());
}

TEST_F(AdapterTest, SecondMonitorAndAddOnCardAreTellApart)
{
    // Display index 7 lies beyond the two monitors of SetUp, which is what makes the third card an
    // add-on. The other two get the default ids and so class 2.
    dx::SetAdaptersForTesting({Adapter(0, "Main", 0, {{800, 600, 16}}),
                               Adapter(1, "Second monitor", 1, {{1024, 768, 32}}),
                               Adapter(2, "3D add-on", 7, {{640, 480, 16}}, 0x10DE, 0x0020)});
    ASSERT_EQ(Start(), 0u);
    ASSERT_EQ(m_engine->m_display_devices.size(), 3u);
    // Newest first: the list is in reverse enumeration order.
    KVR_DisplayDevice* first = m_engine->FirstDisplayDevice();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->m_name, "3D add-on");
    KVR_DisplayDevice* second = m_engine->NextDisplayDevice(first);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->m_name, "Second monitor");
    KVR_DisplayDevice* main = m_engine->NextDisplayDevice(second);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(m_engine->NextDisplayDevice(main), nullptr);

    EXPECT_TRUE(main->m_primary);
    EXPECT_FALSE(second->m_primary);
    EXPECT_FALSE(second->m_secondary) << "it has a monitor of its own";
    EXPECT_FALSE(first->m_primary);
    EXPECT_TRUE(first->m_secondary) << "no monitor: a separate 3D card";
    EXPECT_EQ(m_engine->GetPrimaryDisplayDevice(), main);
    // The two lookups differ: this one finds the card with a monitor of its own, the next one
    // finds the card whose m_secondary flag is set.
    EXPECT_EQ(m_engine->GetSecondaryDisplayDevice(), second);
    EXPECT_EQ(m_engine->GetFlaggedSecondaryDisplayDevice(), first);

    EXPECT_EQ(first->m_card_class, 4);
    EXPECT_TRUE(first->m_3d_16) << "an add-on card gets 16-bit 3D without a probe";
    EXPECT_FALSE(first->m_3d_32);
    EXPECT_EQ(wintest::Script().made, 0);
    // The comparison has to use the second monitor. The add-on lacks the 32-bit flag that the
    // primary has, so comparing with it would give false.
    EXPECT_TRUE(m_engine->SecondaryMatchesPrimary()) << "both flags of the second monitor equal the primary's";
    // The 8-bit mode is present though the adapter did not list it, and the listed 16-bit mode is
    // not added a second time.
    EXPECT_EQ(Modes(first), (std::vector<std::vector<int>>{{640, 480, 8}, {640, 480, 16}})) << "640 x 480 x 16 once";
}

TEST_F(AdapterTest, ModeFilter)
{
    struct Case {
        int w, h, bpp;
        bool accepted;
    } cases[] = {
        {640, 480, 16, false},  // every record has it already
        {640, 480, 32, true},   {800, 600, 16, true},   {1024, 768, 24, false}, {1024, 768, 32, true},
        {1280, 1024, 16, true}, {1600, 1200, 32, true}, {1152, 864, 16, false}, {1280, 960, 32, false},
        {800, 600, 8, false},   {640, 480, 8, false},   {320, 240, 16, false},  {1600, 1200, 15, false},
    };
    // Size and depth count together: 1024 x 768 passes at 32 bits but not at 24. Sizes are not a
    // plain range either, as 1152 x 864 is refused while smaller and larger ones pass.
    for (const Case& c : cases)
        EXPECT_EQ(KVR_AcceptsDisplayMode(c.w, c.h, c.bpp), c.accepted) << c.w << "x" << c.h << "x" << c.bpp;
}

TEST_F(AdapterTest, CardClassesFromPciIds)
{
    struct Case {
        u32 vendor, device;
        int expected;
    } cases[] = {
        {0x102B, 0x0525, 2}, {0x102B, 0x0520, 0}, {0x12D2, 0x0018, 3}, {0x12D2, 0x0019, 3}, {0x12D2, 0x0020, 0},
        {0x10DE, 0x0020, 4}, {0x10DE, 0x0028, 5}, {0x10DE, 0x002F, 5}, {0x10DE, 0x0030, 0}, {0x10DE, 0x0100, 6},
        {0x10DE, 0x0103, 6}, {0x10DE, 0x0104, 0}, {0x10DE, 0x0110, 6}, {0x10DE, 0x0113, 6}, {0x10DE, 0x0150, 6},
        {0x10DE, 0x0153, 6}, {0x10DE, 0x0154, 0}, {0x1002, 0x0525, 0}, {0, 0, 0},
    };
    // The ids sit on the edges of the ranges: 0x0028 and 0x002F give class 5 but 0x0030 gives 0,
    // and 0x0103 gives 6 but 0x0104 gives 0. Device 0x0525 gives 2 for one vendor and 0 for
    // another, so the vendor must match too.
    for (const Case& c : cases)
        EXPECT_EQ(KVR_CardClass(c.vendor, c.device), c.expected) << std::hex << c.vendor << ":" << c.device;
}

TEST_F(AdapterTest, WindowedSupportByClassAndByProbe)
{
    struct Case {
        u32 vendor, device;
        bool fail_probe;  // full-screen devices cannot be created
        bool flag16, flag32;
        int devices_made;
    } cases[] = {
        {0x10DE, 0x0100, false, true, true, 0},   // class 6
        {0x10DE, 0x0028, false, true, true, 0},   // class 5
        {0x12D2, 0x0018, false, true, false, 0},  // class 3
        {0x1234, 0x0001, false, true, true, 2},   // unknown: probed at 16 and 32 bits
        {0x10DE, 0x0020, true, false, false, 2},  // class 4, probes fail
    };
    for (const Case& c : cases) {
        // Clears the whole script, so the device count starts at zero for each case. The failure
        // flag has to be set after this call.
        wintest::UseTestDevices();
        wintest::Script().fail_full_screen = c.fail_probe;
        dx::SetAdaptersForTesting({Adapter(0, "Card", 0, {{800, 600, 16}}, c.vendor, c.device)});
        ASSERT_EQ(Start(), 0u);
        KVR_DisplayDevice* d = m_engine->GetPrimaryDisplayDevice();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->m_3d_16 != 0, c.flag16) << std::hex << c.vendor << ":" << c.device;
        EXPECT_EQ(d->m_3d_32 != 0, c.flag32) << std::hex << c.vendor << ":" << c.device;
        // A probed card makes one device per depth, and a failure at 16 bits does not skip the
        // attempt at 32. Class 4 is probed here because the card is primary; as an add-on it got
        // its 16-bit flag without a probe.
        EXPECT_EQ(wintest::Script().made, c.devices_made);
        EXPECT_EQ(wintest::Script().alive, 0) << "probe devices are destroyed again";
        // A probe must not be left behind as the engine's own device.
        EXPECT_EQ(m_engine->m_devices[0], nullptr);
        delete m_engine;
        m_engine = nullptr;
    }
}

TEST_F(AdapterTest, MissingModuleOrEntryPointFailsInit)
{
    // First half: with no module at all, Init returns 1 and leaves the device list empty.
    ASSERT_TRUE(win::UnregisterModule("DDRAW"));
    EXPECT_EQ(Start(), 1u);
    EXPECT_TRUE(m_engine->m_display_devices.empty());
    EXPECT_NE(m_engine->m_global_database, nullptr) << "what comes before the enumeration is there";
    delete m_engine;
    m_engine = nullptr;

    // Second half: the module exists but lacks DirectDrawEnumerateExA, and Init must fail in the
    // same way. TearDown deletes this engine.
    win::RegisterModule("DDRAW", {{"DirectDrawCreateEx", reinterpret_cast<win::FARPROC>(&dx::DirectDrawCreateEx)}});
    EXPECT_EQ(Start(), 1u);
}

// An enumeration entry point of the test's own: drivers the DirectDraw-style layer
// does not know, and monitors whose information cannot be read.
dx::HRESULT ScriptedEnumerate(dx::LPDDENUMCALLBACKEXA callback, void* context, u32)
{
    // Writable arrays, because the callback takes plain char pointers, to which string literals do
    // not convert.
    char description[] = "x";
    char name[] = "y";
    dx::GUID known = Guid(0);
    dx::GUID unknown = Guid(9);
    // A null GUID means the default driver. The test below finds the unreadable monitor's record
    // as the oldest of two, so this call must add no record and still let the enumeration go on.
    if (!callback(nullptr, description, name, context, nullptr)) return 0;
    // A monitor handle no monitor answers to.
    if (!callback(&known, description, name, context, reinterpret_cast<dx::HMONITOR>(std::uintptr_t(40)))) return 0;
    // A driver whose DirectDraw object cannot be made ends the enumeration.
    if (!callback(&unknown, description, name, context, nullptr)) return 0;
    // Reached only if the callback carries on after the unknown driver. It would then add a third
    // record and break the size check in the test.
    callback(&known, description, name, context, nullptr);
    return 0;
}

TEST_F(AdapterTest, UnreadableMonitorAndFailingDriver)
{
    dx::SetAdaptersForTesting({Adapter(0, "Card", 0, {{800, 600, 16}})});
    // Both entry points are supplied, since Init fails when the enumeration one is absent.
    win::RegisterModule("DDRAW",
                        {{"DirectDrawEnumerateExA", reinterpret_cast<win::FARPROC>(&ScriptedEnumerate)},
                         {"DirectDrawCreateEx", reinterpret_cast<win::FARPROC>(&dx::DirectDrawCreateEx)}});
    ASSERT_EQ(Start(), 0u);
    // The record of the unreadable monitor, then the default driver added because no
    // record was primary; the enumeration stopped at the unknown driver.
    ASSERT_EQ(m_engine->m_display_devices.size(), 2u);
    // New records go to the front, so the back holds the one made first.
    KVR_DisplayDevice* unread = m_engine->m_display_devices.back();
    EXPECT_FALSE(unread->m_primary) << "unreadable monitor information is not the primary flag";
    EXPECT_FALSE(unread->m_secondary) << "it has a monitor handle";
    KVR_DisplayDevice* fallback = m_engine->m_display_devices.front();
    EXPECT_TRUE(fallback->m_primary);
    // The default driver has no GUID of its own, which tells this record from an enumerated one.
    EXPECT_EQ(fallback->m_guid, nullptr);
    EXPECT_EQ(m_engine->GetPrimaryDisplayDevice(), fallback);
}

TEST_F(AdapterTest, RecordOperations)
{
    std::list<KVR_DisplayDevice*> list;
    // The constructor puts the record at the front of the given list by itself, so b ends up ahead
    // of a. A null name becomes an empty string.
    KVR_DisplayDevice* a = new KVR_DisplayDevice("A", list);
    KVR_DisplayDevice* b = new KVR_DisplayDevice(nullptr, list);
    EXPECT_EQ(list.front(), b);
    EXPECT_STREQ(b->m_name, "");
    EXPECT_EQ(a->m_guid, nullptr);
    a->SetGuid(nullptr);
    EXPECT_EQ(a->m_guid, nullptr);
    KVR_DisplayMode* m = new KVR_DisplayMode(800, 600, 32);
    a->AddMode(m);
    EXPECT_EQ(a->FirstMode(), m) << "added at the front";
    // Only the 16-bit flag is set, so 32 bits must be refused, and so must 8 and 24, which neither
    // flag covers.
    a->m_3d_16 = 1;
    struct Case {
        int bpp;
        bool expected;
    } cases[] = {{16, true}, {32, false}, {8, false}, {24, false}};
    for (const Case& c : cases) {
        KVR_DisplayMode probe(640, 480, c.bpp);
        EXPECT_EQ(a->SupportsWindowedMode(&probe), c.expected) << c.bpp;
    }
    EXPECT_FALSE(a->SupportsWindowedMode(nullptr));

    // A driver without a DirectDraw object gives no record.
    dx::SetAdaptersForTesting({Adapter(0, "Card", 0, {{800, 600, 16}})});
    const dx::GUID unknown = Guid(9);
    // Returns 1 for failure and 0 for success. The size check that follows shows that a failed
    // call leaves the list as it was, with a and b.
    EXPECT_EQ(AddDisplayDevice(&unknown, nullptr, list), 1);
    EXPECT_EQ(list.size(), 2u);
    const dx::GUID known = Guid(0);
    EXPECT_EQ(AddDisplayDevice(&known, nullptr, list), 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list.front()->m_name, "Card");
    // The adapter itself is marked primary, but the call passed a null monitor, and the record is
    // flagged from that.
    EXPECT_TRUE(list.front()->m_secondary) << "not primary, and no monitor";
    // The list holds plain pointers and frees nothing itself.
    for (KVR_DisplayDevice* d : list) delete d;
}

}  // namespace
