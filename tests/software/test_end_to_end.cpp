// The engine with the software device: a lit, textured cube read from an object file,
// one frame drawn, sorted and presented, and the picture checked in palette indices and
// in the colours the palette gives them.
#include <filesystem>

#include "DeviceSupport.h"
#include "KVR_ObjectFile.h"
#include "KVR_Stream.h"

namespace software_test {
namespace {

// 8 x 8 texels, 24 bits, top row first: the left half red, the right half blue.
std::vector<u8> CrateTga()
{
    std::vector<u8> b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 24, 0x20};
    for (i32 y = 0; y < 8; ++y)
        for (i32 x = 0; x < 8; ++x) {
            const bool red = x < 4;
            b.push_back(red ? 0 : 255);  // blue, green, red
            b.push_back(0);
            b.push_back(red ? 255 : 0);
        }
    return b;
}

// A cube of half-size 1, each face two triangles wound to face outwards, u along the
// face's first axis.
KVR_Mesh* Cube(KVR_Database* db, KVR_LightingMaterial* material)
{
    KVR_Mesh* m = new KVR_Mesh(db, nullptr, "cube");
    EXPECT_EQ(m->Allocate(1, 24, 24), 0);
    const Vector3 normals[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    const Vector3 firsts[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}};
    m->m_groups[0].AllocateFaces(12, material);
    for (i32 f = 0; f < 6; ++f) {
        const Vector3 n = normals[f], u = firsts[f];
        // v := (-n) x u, so that u x v = -n: the winding that faces outwards.
        const Vector3 v(-(n.y * u.z - n.z * u.y), -(n.z * u.x - n.x * u.z), -(n.x * u.y - n.y * u.x));
        const Vector3 corners[4] = {n - u - v, n + u - v, n + u + v, n - u + v};
        const Vector2 uvs[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (i32 k = 0; k < 4; ++k) {
            m->m_positions[4 * f + k] = corners[k];
            m->m_uvs[4 * f + k] = uvs[k];
        }
        const u16 a = static_cast<u16>(4 * f);
        m->m_groups[0].SetFace(static_cast<u32>(2 * f), a, static_cast<u16>(a + 1), static_cast<u16>(a + 3));
        m->m_groups[0].SetFace(static_cast<u32>(2 * f + 1), static_cast<u16>(a + 1), static_cast<u16>(a + 2),
                               static_cast<u16>(a + 3));
    }
    m->m_texture = KVR_Texture::FindOrCreate(nullptr, "crate", 0);
    EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
    return m;
}

using EndToEnd = DeviceTest;

TEST_F(EndToEnd, ALitTexturedCubeFromAnObjectFileIsPresentedIn8Bits)
{
    kvr_test::WriteFileBytes("Textures/Index8/crate.tga", CrateTga());
    KVR_LightingMaterial* white =
        new KVR_LightingMaterial(engine->m_global_database, "white", KVR_LIGHTING_DIFFUSE, KVR_Colour::Black,
                                 KVR_Colour::White, KVR_Colour::Black, 2.0f);
    {
        KVR_Database* source = new KVR_Database("source");
        KVR_Mesh* cube = Cube(source, white);
        KVR_BinaryFileStream s;
        std::filesystem::create_directories("VXO");
        ASSERT_EQ(s.OpenWrite("VXO/cube.vxo"), 0);
        ASSERT_EQ(s.WriteDatabase(source, cube), 0);
        s.Close();
    }
    KVR_Database* model = engine->LoadObjectFile("cube", "VXO", 1.0f);
    ASSERT_NE(model, nullptr);
    auto* cube = static_cast<KVR_Mesh*>(model->m_root);
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(cube->m_texture, nullptr);

    KVR_Camera* camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
    const float viewport[4] = {0.0f, 0.0f, 640.0f, 480.0f};
    camera->SetViewport(viewport);
    camera->RebuildProjection();
    Messages().Clear();

    device->BeginScene(camera);
    Matrix34 at = g_matrix34_identity;
    at.SetTranslation(0, 0, 5);
    cube->DrawWithMatrix(at);
    device->FinishFrame(true);
    device->EndScene();
    device->RefreshDisplay();
    for (const std::string& e : Messages().errors) ADD_FAILURE() << e;

    // The front face spans about x 175 .. 464 and y 96 .. 383; white light keeps the
    // texels' own colours (row 255 of the modulate table is the identity).
    const u8 red = 7, blue = 192;
    EXPECT_EQ(BackPixel(250, 240), red);
    EXPECT_EQ(BackPixel(390, 240), blue);
    EXPECT_EQ(BackPixel(360, 120), blue);  // texel column 4 starts at u = 4/7
    EXPECT_EQ(BackPixel(20, 20), 0);
    EXPECT_EQ(BackPixel(170, 240), 0);
    EXPECT_EQ(BackPixel(470, 240), 0);
    EXPECT_EQ(BackPixel(320, 90), 0);

    const dx::PresentedPicture p = dx::LastPresented();
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 480);
    auto rgb = [&](i32 x, i32 y) { return p.pixels[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] & 0xFFFFFF; };
    EXPECT_EQ(rgb(250, 240), 0xFF0000u);
    EXPECT_EQ(rgb(390, 240), 0x0000FFu);
    EXPECT_EQ(rgb(20, 20), 0x000000u);
    // The palette presented with it is the engine's.
    const dx::PALETTEENTRY* e = device->m_palette->Entries();
    EXPECT_EQ(e[red].peRed, 255);
    EXPECT_EQ(e[red].peBlue, 0);
    EXPECT_EQ(e[blue].peBlue, 255);
    EXPECT_EQ(e[blue].peRed, 0);
}

}  // namespace
}  // namespace software_test
