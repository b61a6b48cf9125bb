// The DirectX 7 device's texture-format choice, render-state cache, fixed reset state,
// depth-sort decision and primitive drawing.
#include <gmock/gmock.h>

#include "Dx7Support.h"
#include "KVR_Camera.h"
#include "KVR_Particle.h"
#include "KVR_ParticleEmitter.h"
#include "KVR_SpriteNode.h"

using namespace dx7_test;
using ::testing::ElementsAre;

namespace dx {
// googletest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of
// StateCall. A failed comparison then reads "RS 19=2" rather than raw bytes. A negative stage
// marks a render state.
inline void PrintTo(const StateCall& c, std::ostream* os)
{
    *os << (c.stage < 0 ? "RS " : "TSS ") << c.state << "=" << c.value;
}
}  // namespace dx

namespace {

constexpr i32 kStage = 0;
constexpr i32 kRender = -1;

// Short forms for expected calls: RS builds one with stage -1, TSS one for stage 0, the same
// marking that PrintTo reads.
dx::StateCall RS(u32 state, u32 value) { return dx::StateCall{kRender, state, value}; }
dx::StateCall TSS(u32 state, u32 value) { return dx::StateCall{kStage, state, value}; }

// An offer of formats, a detail setting and the choice expected from them. warned says whether the
// missing alpha support is to be reported.
struct FormatCase {
    const char* name;
    i32 detail;
    std::vector<KVR_PixelFormat> offer;  // empty: the layer's own offer
    i32 opaque;
    i32 alpha;
    bool warned;
};

class FormatTest : public Dx7Test, public ::testing::WithParamInterface<FormatCase> {};

}  // namespace

TEST_P(FormatTest, TheBestRankedOfferedFormatsAreChosen)
{
    const FormatCase& c = GetParam();
    // Offer and detail must both be in place before Make, because the device chooses its formats
    // while it starts up.
    dx::SetTextureFormatsForTesting(c.offer);
    settings.m_texture_detail = c.detail;
    KVR_DeviceDirectX7* d = Make(false, 64, 64);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetOpaqueTextureFormat(), c.opaque);
    EXPECT_EQ(d->GetAlphaTextureFormat(), c.alpha);
    EXPECT_EQ(Warned("Graphics card does not support alpha channels\nVisual quality will be affected."), c.warned);
    // The same offers again change nothing.
    EXPECT_FALSE(d->ChooseTextureFormats());
    EXPECT_EQ(d->GetOpaqueTextureFormat(), c.opaque);
}

// The rank in the detail's table decides, not the order of the offer: at detail 4 the offer 5, 4,
// 6 gives opaque 4 although 5 came first. Where no alpha format is found, as with 2, 3, 5, 7 at
// detail 0, alpha takes the opaque choice, 2, and the warning is given.
INSTANTIATE_TEST_SUITE_P(
    Details, FormatTest,
    ::testing::Values(
        // The layer offers 2, 3, 7, 6, 5, 8, 1, 4, 0.
        FormatCase{"LayerDetail0", 0, {}, 1, 6, false}, FormatCase{"LayerDetail1", 1, {}, 1, 6, false},
        FormatCase{"LayerDetail2", 2, {}, 2, 6, false}, FormatCase{"LayerDetail3", 3, {}, 2, 6, false},
        FormatCase{"LayerDetail4", 4, {}, 4, 8, false}, FormatCase{"Detail4Offers238", 4, {2, 3, 8}, 2, 8, false},
        FormatCase{"Detail0WithoutFormat6", 0, {2, 3, 5, 7}, 2, 2, true},
        FormatCase{"LaterOfferRanksHigher", 4, {5, 4, 6}, 4, 6, false},
        FormatCase{"OutOfRangeDetailIsTheMiddleTable", 9, {1, 5, 8, 7}, 5, 7, false}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(Dx7Test, FormatChoiceReportsAChangeOnlyWhenAFormatChanged)
{
    KVR_DeviceDirectX7* d = Make(false, 64, 64);
    ASSERT_NE(d, nullptr);
    // Pins the starting choice, so that the move to 3 below is a real change.
    ASSERT_EQ(d->GetOpaqueTextureFormat(), 2);
    dx::SetTextureFormatsForTesting({KVR_PIXELFORMAT_RGB555, KVR_PIXELFORMAT_ARGB4444});
    EXPECT_TRUE(d->ChooseTextureFormats());
    EXPECT_EQ(d->GetOpaqueTextureFormat(), 3);
    // A card offering nothing usable: both stay unset, which is a change once.
    dx::SetTextureFormatsForTesting({KVR_PIXELFORMAT_INDEX8});
    EXPECT_TRUE(d->ChooseTextureFormats());
    EXPECT_EQ(d->GetOpaqueTextureFormat(), 255);
    EXPECT_EQ(d->GetAlphaTextureFormat(), 255);
    // With both formats already at 255, the same useless offer is no longer a change.
    EXPECT_FALSE(d->ChooseTextureFormats());
}

// ------------------------------------------------------------------ state cache

class StateTest : public Dx7Test {
protected:
    void SetUp() override
    {
        Dx7Test::SetUp();
        d = Make(false, 64, 64);
        ASSERT_NE(d, nullptr);
        // Recording starts after the device is made, so the states sent during start-up stay out
        // of the lists. Some of them are already in the device's cache, however, and a setter
        // given a cached value sends nothing.
        d->m_d3d_device->RecordStateCalls(true);
    }
    // Refers to the live list, which keeps growing, so tests call Clear before each step they want
    // to see alone.
    const std::vector<dx::StateCall>& Calls() { return d->m_d3d_device->StateCalls(); }
    void Clear() { d->m_d3d_device->ClearStateCalls(); }
    // A frame begun on a cleared depth buffer.
    void Begin()
    {
        const KVR_ScreenRect whole{0, 0, 64, 64};
        d->ClearZBuffer(&whole);
        d->BeginScene(nullptr);
        // An ASSERT inside a helper leaves only the helper. The test goes on after it, though it
        // is marked as failed.
        ASSERT_EQ(d->m_scene_result, dx::D3D_OK);
    }
    u32 Render(u32 state)
    {
        // A marker no test expects, so a read that fails to write its result cannot pass for a
        // state of 0.
        u32 v = 0xDEAD;
        d->m_d3d_device->GetRenderState(state, &v);
        return v;
    }
    u32 Stage(u32 state)
    {
        u32 v = 0xDEAD;
        d->m_d3d_device->GetTextureStageState(0, state, &v);
        return v;
    }
    KVR_DeviceDirectX7* d = nullptr;
};

TEST_F(StateTest, BlendModeSendsOnlyWhatChangedAndTheAlphaTestEveryTime)
{
    // Fills the cache with two factors that both differ from the next pair, so the call under test
    // has to send each of them.
    d->SetBlendMode(5, 6, false);
    Clear();
    d->SetBlendMode(2, 1, false);
    // With destination factor 1, which is zero, the target adds nothing, so blending (state 27) is
    // turned off. The alpha test, state 15, comes last and is the one sent again when nothing has
    // changed.
    EXPECT_THAT(Calls(), ElementsAre(RS(19, 2), RS(20, 1), RS(27, 0), RS(15, 0)));
    Clear();
    d->SetBlendMode(2, 1, false);
    EXPECT_THAT(Calls(), ElementsAre(RS(15, 0)));
    Clear();
    // An alpha test blends even with destination zero.
    d->SetBlendMode(2, 1, true);
    EXPECT_THAT(Calls(), ElementsAre(RS(27, 1), RS(15, 1)));
}

TEST_F(StateTest, CachedSettersSendAValueOnce)
{
    d->SetFillMode(2);
    d->SetFillMode(2);
    d->SetSpecularEnable(true);
    d->SetSpecularEnable(true);
    d->SetColourKeyEnable(true);
    d->SetColourKeyEnable(true);
    d->SetTextureFilter(1);
    d->SetTextureFilter(1);
    // Ten calls, but five entries: each pair sends once, and the one texture filter call sets two
    // stage states, 17 and then 16.
    EXPECT_THAT(Calls(), ElementsAre(RS(8, 2), RS(29, 1), RS(41, 1), TSS(17, 1), TSS(16, 1)));
    Clear();
    // Depth writes are not cached.
    d->SetZWriteEnable(false);
    d->SetZWriteEnable(false);
    EXPECT_THAT(Calls(), ElementsAre(RS(14, 0), RS(14, 0)));
}

TEST_F(StateTest, MipFilterOfACardOfClass3IsPointAndTheFilterNeedsHardware)
{
    adapter->m_card_class = 3;
    d->SetMipFilter(3);
    d->SetMipFilter(2);
    // On this card class 3 is turned into 2 before it is compared with the cache. The first call
    // therefore sends 2, and the second, asking for 2 outright, finds it cached and sends nothing.
    EXPECT_THAT(Calls(), ElementsAre(TSS(18, 2)));
    Clear();
    d->m_hardware = 0;
    const i32 cached = d->m_texture_filter;
    // Picks a value other than the cached one; otherwise the cache alone would explain why nothing
    // is sent. The cache must stay as it was too, or it would claim a filter the card never
    // received.
    d->SetTextureFilter(cached == 1 ? 2 : 1);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(d->m_texture_filter, cached);
}

TEST_F(StateTest, AfterAResetEveryListedStateHoldsItsValue)
{
    // States are first moved away from their reset values, through the setters where the device
    // caches them and directly with 77 for others. A state the reset forgot would then show its
    // old value.
    d->SetBlendMode(5, 6, true);
    d->SetFillMode(2);
    d->SetSpecularEnable(true);
    d->SetZWriteEnable(false);
    for (u32 s : {136u, 9u, 4u, 7u, 23u, 26u, 2u, 28u, 22u, 24u, 25u}) d->m_d3d_device->SetRenderState(s, 77);
    for (u32 s : {1u, 2u, 3u, 4u, 5u, 6u, 16u, 17u, 18u}) d->m_d3d_device->SetTextureStageState(0, s, 77);
    d->ResetRenderStates();
    const std::pair<u32, u32> render[] = {{136, 0}, {9, 2},  {4, 1},  {7, 1},  {14, 1}, {23, 4},    {26, 1},
                                          {2, 0},   {28, 0}, {22, 1}, {41, 0}, {27, 0}, {24, 0x80}, {25, 7},
                                          {15, 0},  {8, 3},  {29, 0}, {19, 2}, {20, 1}};
    for (auto [state, value] : render) EXPECT_EQ(Render(state), value) << "render state " << state;
    const std::pair<u32, u32> stage[] = {{17, 2}, {16, 2}, {18, 3}, {2, 2}, {3, 0}, {1, 4}, {4, 4}, {5, 2}, {6, 0}};
    for (auto [state, value] : stage) EXPECT_EQ(Stage(state), value) << "stage state " << state;
    // The address 1 is just a non-null marker and is never dereferenced. It shows that GetTexture
    // really wrote the null.
    dx::IDirectDrawSurface7* texture = reinterpret_cast<dx::IDirectDrawSurface7*>(1);
    d->m_d3d_device->GetTexture(0, &texture);
    EXPECT_EQ(texture, nullptr);
    // The cached mip filter is none while the stage uses linear: the next point filter is sent.
    Clear();
    d->SetMipFilter(2);
    EXPECT_THAT(Calls(), ElementsAre(TSS(18, 2)));
}

TEST_F(StateTest, DepthSortFollowsTheMaterialsDestinationBlend)
{
    const struct {
        int material;
        bool sorted;
    } cases[] = {{KVR_MATERIAL_TRANSLUCENT, true}, {KVR_MATERIAL_ADDITIVE, true}, {KVR_MATERIAL_DEFAULT, false}};
    for (const auto& c : cases) {
        d->m_texture_material = engine->GetMaterial(c.material);
        ASSERT_NE(d->m_texture_material, nullptr);
        EXPECT_EQ(d->NeedsDepthSort(), c.sorted) << c.material;
    }
    d->m_texture_material = nullptr;
    EXPECT_FALSE(d->NeedsDepthSort());
    // The translucent material is put back first, so that the switched-off sorter is the only
    // reason left for the answer no.
    d->m_texture_material = engine->GetMaterial(KVR_MATERIAL_TRANSLUCENT);
    d->m_zsort->SetEnabled(false);
    EXPECT_FALSE(d->NeedsDepthSort());
}

// ------------------------------------------------------------------ drawing

TEST_F(StateTest, PrimitivesReachTheBackBuffer)
{
    Begin();
    const u32 red = 0xFFFF0000u;
    // A right triangle with legs of 40 pixels: (5, 5) is well inside it. The rectangle starts at
    // 50, the line runs along y = 62, and (45, 30) is outside all three.
    KVR_TLVertex tri[3] = {{0, 0, 0.5f, 1, red, 0, 0}, {40, 0, 0.5f, 1, red, 0, 0}, {0, 40, 0.5f, 1, red, 0, 0}};
    d->DrawTriangle(tri);
    const KVR_ScreenRect r{50, 50, 10, 10};
    EXPECT_EQ(d->FillRectangle(&r, 0.5f, &KVR_Colour::Green, nullptr), 0);
    KVR_LineVertex line[2] = {{0, 62, 0.5f, 1}, {63, 62, 0.5f, 1}};
    EXPECT_EQ(d->DrawPolyline(line, &KVR_Colour::Blue, 2), 0);
    d->EndScene();
    EXPECT_EQ(BackPixel(d, 5, 5), 0xFF0000u);
    EXPECT_EQ(BackPixel(d, 55, 55), 0x00FF00u);
    EXPECT_EQ(BackPixel(d, 30, 62), 0x0000FFu);
    EXPECT_EQ(BackPixel(d, 45, 30), 0x000000u);
}

// With the engine's default material deleted a rectangle of no material is drawn in the reset
// states, opaque, not in the additive states of what was drawn before it.
TEST_F(StateTest, ARectangleOfNoMaterialIsOpaqueOnceTheDefaultMaterialIsDeleted)
{
    delete engine->GetMaterial(KVR_MATERIAL_DEFAULT);
    Begin();
    Messages().Clear();
    KVR_TextureMaterial* additive = engine->GetMaterial(KVR_MATERIAL_ADDITIVE);
    // The second rectangle lies inside the first and is nearer, 0.4 against 0.5, so the depth test
    // lets it through. At (20, 20) both overlap: adding would give yellow, 0xFFFF00, while opaque
    // drawing gives pure green. (12, 12) is covered by the first alone.
    const KVR_ScreenRect under{10, 10, 20, 20}, over{15, 15, 10, 10};
    EXPECT_EQ(d->FillRectangle(&under, 0.5f, &KVR_Colour::Red, additive), 0);
    EXPECT_EQ(d->FillRectangle(&over, 0.4f, &KVR_Colour::Green, nullptr), 0);
    d->EndScene();
    EXPECT_EQ(BackPixel(d, 12, 12), 0xFF0000u);
    EXPECT_EQ(BackPixel(d, 20, 20), 0x00FF00u) << "opaque, not added";
    EXPECT_EQ(d->m_texture_material, nullptr);
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

TEST_F(StateTest, APolylineLongerThanItsArrayIsRefused)
{
    Begin();
    KVR_LineVertex line[12];
    for (int i = 0; i < 12; ++i) line[i] = KVR_LineVertex{static_cast<f32>(i * 5), 10.0f, 0.5f, 1.0f};
    Messages().Clear();
    // Twelve is over the limit of 9, and the whole line is refused rather than cut short: the scan
    // below covers the full run of x from 0 to 55 and must find it black. Exactly 9 is still
    // accepted.
    EXPECT_EQ(d->DrawPolyline(line, &KVR_Colour::White, 12), 1);
    EXPECT_TRUE(Reported("DrawPolyline: 12 vertices, at most 9"));
    d->EndScene();
    for (int x = 0; x < 60; ++x) EXPECT_EQ(BackPixel(d, x, 10), 0u) << x;
    EXPECT_EQ(d->DrawPolyline(line, &KVR_Colour::White, 9), 0);
}

TEST_F(StateTest, ColourWordsRoundEachChannel)
{
    const KVR_Colour c(0.5f, 0.25f, 1.0f);
    // The channels are rounded, not cut off: 0.5 * 255 = 127.5 becomes 0x80 and 0.25 * 255 = 63.75
    // becomes 0x40, where truncation would give 7F and 3F.
    EXPECT_EQ(d->ColourToPixel(&c), 0x8040FFu);
    Vector3 at{4, 4, 0.5f};
    Vector2 size{8, 8}, origin{0, 0}, tsize{1, 1};
    KVR_Sprite* sprite = new KVR_Sprite(nullptr, "patch");
    sprite->SetColour(KVR_Colour::Cyan);
    Begin();
    d->SetTexture(nullptr);
    // Turned on beforehand so that the check after the draw shows DrawSprite switching it off
    // itself.
    d->SetSpecularEnable(true);
    d->DrawSprite(sprite, &at, &size, &origin, &tsize);
    d->EndScene();
    EXPECT_EQ(d->m_specular_enabled, 0);
    EXPECT_EQ(BackPixel(d, 6, 6), 0x00FFFFu);
    EXPECT_EQ(BackPixel(d, 13, 13), 0u);
}

namespace {

// A particle that does not age or move, so m_age keeps what the test puts there.
class StillParticle : public KVR_Particle {
public:
    bool Update(float) override { return true; }
};

}  // namespace

TEST_F(StateTest, AParticleRecordWithoutPositionOrEmitterDrawsNothingAndKeepsTheClock)
{
    engine->m_current_time = 2.0f;
    // SetStartTime returns the value it replaces. The old start is kept here; putting it back at
    // the end returns 0.75 only if the drawing left the clock as it found it.
    const f32 start = KVR_AnimationChannel::SetStartTime(0.75f);
    Begin();
    StillParticle particle;
    d->DrawParticle(&particle);
    d->DrawParticle(nullptr);
    d->EndScene();
    EXPECT_EQ(KVR_AnimationChannel::SetStartTime(start), 0.75f);
    // Samples every seventh pixel in both directions, 100 points from 0 to 63, instead of the
    // whole buffer.
    for (i32 y = 0; y < 64; y += 7)
        for (i32 x = 0; x < 64; x += 7) EXPECT_EQ(BackPixel(d, x, y), 0u);
}

TEST_F(StateTest, AParticleTakesItsLookFromItsEmitterAndKeepsTheClock)
{
    engine->m_current_time = 2.0f;
    const f32 start = KVR_AnimationChannel::SetStartTime(0.75f);
    auto* look = new KVR_SpriteNodeData(nullptr, "glow");
    look->m_colour = KVR_Colour::Yellow;
    // The emitter carries the look, and the particle only points to the emitter, so later changes
    // to look take effect on the next draw.
    auto* emitter = new KVR_ParticleEmitter_Spray(nullptr, nullptr, "jet", look, 0.1f, 1.0f, 0.5f, 1.0f, 2.0f, 1);
    StillParticle particle;
    particle.m_emitter = emitter;
    particle.m_age = 0.5f;
    Begin();
    KVR_Camera eye(nullptr, nullptr, "eye");
    engine->SetCamera(&eye);
    d->DrawParticle(&particle);  // no sprite: nothing to draw
    look->m_sprite = new KVR_Sprite(nullptr, "dot");
    // At age 0.5 the growth just cancels the -0.5, which tests a size of exactly zero after
    // growing rather than a zero start.
    look->m_width = look->m_height = -0.5f;  // grown to 0: still nothing
    d->DrawParticle(&particle);
    // The sprite takes the look's colour only when it is really drawn, so its colour serves as the
    // trace: not yellow after the empty draws, yellow after the one with a positive size.
    EXPECT_NE(look->m_sprite->m_colour, KVR_Colour::Yellow);
    look->m_width = look->m_height = 2.0f;
    d->DrawParticle(&particle);
    d->EndScene();
    // The camera is a local object, so the engine must let go of it before the function ends, or
    // it would keep a pointer to a dead camera.
    engine->SetCamera(nullptr);
    EXPECT_EQ(look->m_sprite->m_colour, KVR_Colour::Yellow);
    EXPECT_EQ(KVR_AnimationChannel::SetStartTime(start), 0.75f);
}
