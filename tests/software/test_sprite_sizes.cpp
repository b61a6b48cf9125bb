// Software sprite images of no size: a size of -1 or less (a sprite or cursor whose
// texture did not load) draws nothing and converts no infinite step to an integer.
#include <cfenv>
#include <vector>

#include "DeviceSupport.h"
#include "KVR_Texture.h"
#include "KVR_TextureSoftware.h"
#include "Vector2.h"
#include "Vector3.h"

namespace software_test {
namespace {

TEST_F(DeviceTest, ASpriteOfSizeMinusOneDrawsNothingAndConvertsNoInfinity)
{
    KVR_Texture tex(nullptr, "sprite", 16, 16, 0, 1);
    tex.m_mip_levels = 1;
    tex.CreateDeviceTexture(0);
    KVR_TextureSoftware* dt = KVR_TextureSoftware::Of(tex.m_device_textures[0]);
    ASSERT_NE(dt, nullptr);
    for (i32 i = 0; i < 256; ++i) dt->m_levels[0][i] = static_cast<u8>(1 + i % 200);
    device->BeginScene(nullptr);
    device->SetTexture(&tex);
    const auto image = [&] {
        std::vector<u8> pixels;
        for (i32 y = 0; y < 40; ++y)
            for (i32 x = 0; x < 40; ++x) pixels.push_back(BackPixel(x, y));
        return pixels;
    };
    const std::vector<u8> before = image();
    const Vector2 origin(0, 0), whole(1, 1);
    const Vector2 sizes[] = {{-1, 16}, {16, -1}, {-1, -1}, {-1.5f, 8}, {-0.5f, 8}};
    for (const Vector3& p : {Vector3(10, 10, 0), Vector3(-5, -5, 0)}) {
        for (const Vector2& size : sizes) {
            SCOPED_TRACE(testing::Message() << "at " << p.x << " size " << size.x << " x " << size.y);
            std::feclearexcept(FE_INVALID);
            device->DrawSpriteImage(0, &KVR_Colour::White, &p, &size, &origin, &whole);
            EXPECT_FALSE(std::fetestexcept(FE_INVALID));
        }
    }
    EXPECT_TRUE(image() == before);
    EXPECT_TRUE(Messages().errors.empty());
    device->EndScene();
    device->SetTexture(nullptr);
}

}  // namespace
}  // namespace software_test
