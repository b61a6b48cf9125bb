// One frame end to end: the engine with a DirectX 7 device, a camera and a lit, textured
// cube read from an object file, rendered and presented to memory.
#include <filesystem>

#include "Dx7Support.h"

using namespace dx7_test;

namespace {

// An uncompressed 24-bit Targa of one colour (blue, green, red bytes).
std::vector<u8> SolidTarga(int w, int h, u8 r, u8 g, u8 b)
{
    std::vector<u8> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<u8>(w), 0, static_cast<u8>(h), 0, 24, 0x20};
    for (int i = 0; i < w * h; ++i) t.insert(t.end(), {b, g, r});
    return t;
}

// A cube of half size 1 about the origin, its faces cut into two triangles each, the
// texture's corners on every face, in texture material "default" with the texture.
void WriteCube(const std::string& path, KVR_LightingMaterial* material)
{
    KVR_Database* source = new KVR_Database("cube source");
    KVR_Mesh* m = new KVR_Mesh(source, nullptr, "cube");
    ASSERT_EQ(m->Allocate(1, 8, 4), 0);
    for (int i = 0; i < 8; ++i)
        m->m_positions[i] = Vector3((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f);
    const Vector2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) m->m_uvs[i] = uv[i];
    const u16 quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}};
    KVR_VertexLighting_Group& group = m->m_groups[0];
    group.AllocateFaces(12, material);
    for (int q = 0; q < 6; ++q) {
        group.SetFace(2 * q, quads[q][0], quads[q][1], quads[q][2]);
        group.SetFace(2 * q + 1, quads[q][0], quads[q][2], quads[q][3]);
        const u16 tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int k = 0; k < 2; ++k)
            for (int c = 0; c < 3; ++c) group.m_faces[2 * q + k].uv[c] = tri[k][c];
    }
    m->m_texture = KVR_Texture::FindOrCreate(source, "cubetex", 0);
    ASSERT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
    KVR_BinaryFileStream s;
    ASSERT_EQ(s.OpenWrite(path.c_str()), 0);
    ASSERT_EQ(s.WriteDatabase(source, m), 0);
    s.Close();
}

}  // namespace

TEST_F(Dx7Test, ALitTexturedCubeFromAnObjectFileIsPresented)
{
    kvr_test::TempCurrentDir dir("dx7-frame");
    std::filesystem::create_directories(dir / "Textures/RGB");
    kvr_test::WriteFileBytes(dir / "Textures/RGB/cubetex.tga", SolidTarga(8, 8, 240, 120, 0));

    KVR_DeviceDirectX7* d = Make(false, 160, 120);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->IsReady());

    KVR_LightingMaterial* lit = new KVR_LightingMaterial(nullptr, "cube paint", KVR_LIGHTING_DIFFUSE, KVR_Colour::Black,
                                                         KVR_Colour::White, KVR_Colour::Black, 2.0f);
    const std::string path = dir / "cube.vxo";
    WriteCube(path, lit);
    KVR_Database* model = engine->LoadObjectFile(path.c_str(), "VXO", 1.0f);
    ASSERT_NE(model, nullptr);
    auto* cube = static_cast<KVR_Mesh*>(model->m_root);
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(cube->m_texture, nullptr);
    ASSERT_NE(cube->m_texture->m_device_textures[0], nullptr);
    EXPECT_NE(cube->m_texture->m_device_textures[0]->GetSurface(), nullptr);

    auto* camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
    const float viewport[4] = {0.0f, 0.0f, 160.0f, 120.0f};
    camera->SetViewport(viewport);
    camera->SetNearPlane(1.0f);
    engine->m_ambient_colour = KVR_Colour(0.5f, 0.5f, 0.5f);
    auto* sun = new KVR_Directional_Light(model, nullptr, "sun");
    auto* entry = new KVR_ActiveLight;
    entry->m_light = sun;
    entry->m_colour = KVR_Colour::White;
    engine->m_active_lights.push_front(entry);

    // One frame as the tool draws it.
    const KVR_Colour clear(0.0f, 0.0f, 0.5f);
    const KVR_ScreenRect whole{0.0f, 0.0f, 160.0f, 120.0f};
    Messages().Clear();
    engine->m_current_head = 0;
    d->DrawRectangle(&whole, &clear);
    d->ClearZBuffer(&whole);
    d->BeginScene(camera);
    ASSERT_EQ(d->m_scene_result, dx::D3D_OK);
    Matrix34 world = g_matrix34_identity;
    world.SetTranslation(0.0f, 0.0f, 6.0f);
    cube->DrawWithMatrix(world);
    d->FinishFrame(true);
    EXPECT_GT(d->EndScene(), 0);
    d->RefreshDisplay();
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);

    const dx::PresentedPicture picture = dx::LastPresented();
    ASSERT_EQ(picture.width, 160);
    ASSERT_EQ(picture.height, 120);
    // The clear colour around the cube.
    const u32 background = clear.ToPixel(KVR_PIXELFORMAT_XRGB8888);
    for (auto [x, y] : {std::pair{2, 2}, {157, 2}, {2, 117}, {157, 117}, {80, 3}, {5, 60}}) {
        EXPECT_EQ(Shown(x, y), background) << x << ", " << y;
    }
    // The texture's orange (red twice green, no blue), lit at least by the ambient light,
    // where the cube projects.
    for (auto [x, y] : {std::pair{80, 60}, {70, 52}, {90, 68}}) {
        const u32 p = Shown(x, y);
        const u32 r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        EXPECT_GE(r, 110u) << x << ", " << y;
        EXPECT_NEAR(static_cast<double>(g), r / 2.0, 4.0);
        EXPECT_EQ(b, 0u);
    }
}
