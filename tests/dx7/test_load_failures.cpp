// Textures that cannot be loaded on the DirectX 7 device: a texture in use and a cursor
// whose files fail are read and reported once, not on every frame that uses them.
#include "Dx7Support.h"

using namespace dx7_test;

namespace {

size_t Count(const std::vector<std::string>& texts, const std::string& part)
{
    size_t n = 0;
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos) ++n;
    return n;
}

class LoadFailureTest : public Dx7Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.entered());
        Dx7Test::SetUp();
        settings.m_texture_detail = 3;  // from file level 0
        engine->m_texture_detail = 3;
        engine->m_current_time = 0.5f;
        d = Make(false, 64, 64);
        ASSERT_NE(d, nullptr);
        // A chain whose level 1 is not half of level 0.
        kvr_test::WriteFileBytes("Textures/RGB/chain.tga", kvr_test::GreyTarga(64, 64));
        kvr_test::WriteFileBytes("Textures/RGB/chain.1", kvr_test::GreyTarga(31, 32));
        kvr_test::WriteFileBytes("Textures/RGB/good.tga", kvr_test::GreyTarga(16, 16));
        Messages().Clear();
    }

    // Frames that use the texture, each beginning with another one staged.
    void UseFrames(KVR_Texture* t, int frames)
    {
        for (int i = 0; i < frames; ++i) {
            d->SetTexture(nullptr);
            d->SetTexture(t);
            d->RefreshDisplay();
        }
    }

    kvr_test::TempCurrentDir folder{"dx7-load-failures"};
    KVR_DeviceDirectX7* d = nullptr;
};

TEST_F(LoadFailureTest, ATextureWhoseFilesFailIsReadAndReportedOnceUntilTheTexturesAreEvicted)
{
    KVR_Texture* chain = KVR_Texture::FindOrCreate(nullptr, "chain", 0);
    KVR_Texture* missing = KVR_Texture::FindOrCreate(nullptr, "missing", 0);
    UseFrames(chain, 4);
    UseFrames(missing, 4);
    EXPECT_EQ(Count(Messages().warnings, "MIPMAP: 'Textures\\RGB\\chain.1'"), 1u)
        << ::testing::PrintToString(Messages().warnings);
    EXPECT_EQ(Count(Messages().errors, "Couldn't demand load chain"), 1u);
    EXPECT_EQ(Count(Messages().errors, "Couldn't demand load missing"), 1u);
    EXPECT_EQ(Messages().errors.size(), 2u) << ::testing::PrintToString(Messages().errors);
    dx::IDirectDrawSurface7* staged = reinterpret_cast<dx::IDirectDrawSurface7*>(1);
    ASSERT_EQ(d->m_d3d_device->GetTexture(0, &staged), dx::D3D_OK);
    EXPECT_EQ(staged, nullptr);

    // Mended files are not looked at while the failure is remembered...
    kvr_test::WriteFileBytes("Textures/RGB/chain.1", kvr_test::GreyTarga(32, 32));
    kvr_test::WriteFileBytes("Textures/RGB/missing.tga", kvr_test::GreyTarga(8, 8));
    Messages().Clear();
    UseFrames(chain, 2);
    UseFrames(missing, 2);
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    EXPECT_TRUE(Messages().warnings.empty()) << ::testing::PrintToString(Messages().warnings);
    EXPECT_EQ(chain->m_device_textures[0], nullptr);

    // ...and are loaded once the device has let its textures go.
    d->SetTexture(nullptr);
    engine->EvictAllTextures(true, true);
    UseFrames(chain, 1);
    EXPECT_NE(chain->m_device_textures[0], nullptr);
    UseFrames(missing, 1);
    EXPECT_NE(missing->m_device_textures[0], nullptr);
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    d->SetTexture(nullptr);
}

TEST_F(LoadFailureTest, ACursorWhoseTextureFailsIsReportedOnceAndNotDrawn)
{
    // First a cursor that loads, so that the cursor surface holds an image.
    KVR_Sprite* good = new KVR_Sprite(nullptr, "good");
    good->m_texture = KVR_Texture::FindOrCreate(nullptr, "good", KVR_TEXTURE_DEVICE_FORMAT);
    d->SetCursor(good, false);
    ASSERT_NE(d->m_cursor_surface, nullptr);
    d->SetCursorPosition(10, 10);
    d->RefreshDisplay();
    ASSERT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    ASSERT_EQ(BackPixel(d, 10, 10), 0x808080u);

    for (const char* name : {"missing", "chain"}) {
        SCOPED_TRACE(name);
        KVR_Sprite* bad = new KVR_Sprite(nullptr, name);
        bad->m_texture = KVR_Texture::FindOrCreate(nullptr, name, KVR_TEXTURE_DEVICE_FORMAT);
        Messages().Clear();
        EXPECT_EQ(d->SetCursor(bad, false), good);
        EXPECT_EQ(d->m_cursor_sprite, bad);
        for (int frame = 0; frame < 4; ++frame) {
            d->SetCursorPosition(40 + frame, 40);
            EXPECT_EQ(d->DrawCursorOffscreen(), 0);
            EXPECT_EQ(d->DrawCursor(), 0);
            d->RefreshDisplay();
        }
        EXPECT_EQ(Count(Messages().errors, std::string("Couldn't demand load ") + name), 1u);
        EXPECT_EQ(Count(Messages().errors, "CursorBlit"), 0u) << ::testing::PrintToString(Messages().errors);
        EXPECT_EQ(Messages().errors.size(), 1u) << ::testing::PrintToString(Messages().errors);
        EXPECT_LE(Messages().warnings.size(), 1u) << ::testing::PrintToString(Messages().warnings);
        // Nothing is drawn for it, neither its own image nor the earlier cursor's.
        EXPECT_EQ(BackPixel(d, 43, 40), 0u);
        EXPECT_EQ(BackPixel(d, 50, 45), 0u);
        d->SetCursor(good, false);
    }
}

TEST_F(LoadFailureTest, AFailedCursorStaysQuietAndUndrawnOnceTheTexturesAreEvicted)
{
    KVR_Sprite* good = new KVR_Sprite(nullptr, "good");
    good->m_texture = KVR_Texture::FindOrCreate(nullptr, "good", KVR_TEXTURE_DEVICE_FORMAT);
    d->SetCursor(good, false);
    d->SetCursorPosition(10, 10);
    d->RefreshDisplay();
    ASSERT_EQ(BackPixel(d, 10, 10), 0x808080u);

    // The chain is 64 x 64, four times as wide and as high as the cursor surface the good
    // cursor left.
    KVR_Sprite* bad = new KVR_Sprite(nullptr, "chain");
    bad->m_texture = KVR_Texture::FindOrCreate(nullptr, "chain", KVR_TEXTURE_DEVICE_FORMAT);
    Messages().Clear();
    EXPECT_EQ(d->SetCursor(bad, false), good);
    EXPECT_EQ(Count(Messages().errors, "Couldn't demand load chain"), 1u);
    // As a change of display mode does, but the cursor is not set again.
    d->EvictAllTextures(true, true);
    // Frames while it is evicted, then once its files are mended: the cursor surface still
    // holds only the good cursor's image, at its own size.
    for (bool mended : {false, true}) {
        SCOPED_TRACE(mended);
        if (mended) kvr_test::WriteFileBytes("Textures/RGB/chain.1", kvr_test::GreyTarga(32, 32));
        const KVR_ScreenRect whole{0.0f, 0.0f, 64.0f, 64.0f};
        d->DrawRectangle(&whole, &KVR_Colour::Black);
        for (int frame = 0; frame < 4; ++frame) {
            d->SetCursorPosition(40 + frame, 40);
            EXPECT_EQ(d->DrawCursorOffscreen(), 0);
            EXPECT_EQ(d->DrawCursor(), 0);
            d->RefreshDisplay();
        }
        EXPECT_EQ(Messages().errors.size(), 1u) << ::testing::PrintToString(Messages().errors);
        EXPECT_EQ(BackPixel(d, 44, 41), 0u);
        EXPECT_EQ(Shown(44, 41), 0u);
    }

    // Set again, the mended cursor is copied whole and drawn.
    Messages().Clear();
    d->SetCursor(bad, true);
    ASSERT_NE(d->m_cursor_surface, nullptr);
    EXPECT_GE(d->m_cursor_surface->Width(), 64);
    d->SetCursorPosition(0, 0);
    EXPECT_EQ(d->DrawCursorOffscreen(), 0);
    EXPECT_EQ(BackPixel(d, 63, 63), 0x808080u);
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

}  // namespace
