// A device's start-up through the engine's device factory, and what its re-creation
// releases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DrawSupport.h"

using device_test::DeviceTest;
using device_test::RecordingDevice;
using ::testing::ElementsAre;

// These tests follow a device through creation, start-up, release and re-creation, reading the log
// of calls that a recording device keeps. The first goes through the engine's factory, the second
// looks at a device straight after construction, and the workspace test calls Create and Release
// by hand.
TEST_F(DeviceTest, TheEngineMakesRecordingDevicesAndStartsThemUpInOrder)
{
    kvr_test::UseRecordingDevices factory;
    KVR_Device* made = engine->CreateDevice(1, 2, KVR_DISPLAY_RENDER, nullptr, nullptr, false, 320, 200);
    RecordingDevice* dev = dynamic_cast<RecordingDevice*>(made);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(engine->m_devices[1], made);
    EXPECT_EQ(dev->m_head, 1);
    EXPECT_EQ(dev->GetDeviceType(), 2);
    EXPECT_THAT(dev->Texts(),
                ElementsAre("Initialise", "SetMode", "InitialiseRendering", "SetTexture", "RefreshDisplay"));
    EXPECT_EQ(dev->m_width, 320.0f);
    EXPECT_EQ(dev->m_height, 200.0f);
    EXPECT_EQ(dev->m_display_state, KVR_DISPLAY_RENDER);

    // Created once already: a second start-up releases first.
    dev->Clear();
    // A display state of 0 stops after Initialise, so none of the mode, rendering or texture steps
    // of the first start-up are expected in the log.
    EXPECT_EQ(dev->Create(nullptr, 0, false), 0);
    EXPECT_THAT(dev->Texts(), ElementsAre("Release", "EvictAllTextures 1 1", "Initialise"));
}

TEST(Device, ANewDeviceHasAnEnabledSorterNoWorkspaceAndTheBaseDoesNotSort)
{
    RecordingDevice fresh(1, 1);
    ASSERT_NE(fresh.m_zsort, nullptr);
    EXPECT_TRUE(fresh.m_zsort->IsEnabled());
    EXPECT_EQ(fresh.m_workspace, nullptr);
    EXPECT_EQ(fresh.m_display_state, KVR_DISPLAY_OFF);
    // The qualified call bypasses virtual dispatch, so this checks the base class's own answer
    // whatever the recording device overrides.
    EXPECT_FALSE(fresh.KVR_Device::NeedsDepthSort());
}

#if KVR_TEST_HAVE_WORKSPACE
TEST_F(DeviceTest, ReleaseDeletesTheWorkspaceAndARecreationMakesANewOne)
{
    // Each Create that runs the maker gets a fresh workspace, which the device then owns and
    // Release deletes.
    device->m_workspace_maker = [] { return new KVR_WorkspaceSoftware; };
    ASSERT_EQ(device->Create(nullptr, KVR_DISPLAY_RENDER, false), 0);
    ASSERT_NE(device->m_workspace, nullptr);
    device->Release();
    EXPECT_EQ(device->m_workspace, nullptr);
    ASSERT_EQ(device->Create(nullptr, KVR_DISPLAY_RENDER, false), 0);
    EXPECT_NE(device->m_workspace, nullptr);
    // Created before: the workspace of the first start-up goes (the leak check sees it).
    ASSERT_EQ(device->Create(nullptr, KVR_DISPLAY_RENDER, false), 0);
    EXPECT_NE(device->m_workspace, nullptr);
}
#endif
