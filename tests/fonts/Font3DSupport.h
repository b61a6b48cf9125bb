// Glyph files for the 3D font tests: an object file written by the engine's own writer from
// glyph meshes of known size, and an engine set up to draw meshes onto the recording device,
// with a vertex callback that names each mesh drawn and where.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FontsSupport.h"

namespace fonts_test {

// One node of a glyph file: a mesh spanning w x h x d from (5, 100, 0), or a plain node.
struct GlyphSpec {
    const char* name;
    f32 w, h, d;
    bool mesh;
};

// Glyphs as written; the reader scales them by 0.8.
constexpr f32 kTWidth = 10.0f, kParenHeight = 30.0f;
inline std::vector<GlyphSpec> StandardGlyphs()
{
    return {
        {"65", 20.0f, 25.0f, 4.0f, true},        // 'A'
        {"84", kTWidth, 25.0f, 2.0f, true},      // 'T'
        {"40", 6.0f, kParenHeight, 3.0f, true},  // '('
        {"32", 4.0f, 1.0f, 1.0f, true},          // ' '
        {"66", 0.0f, 0.0f, 0.0f, false},         // 'B': not a mesh
        {"255", 12.0f, 12.0f, 1.0f, true},       // no character has it
        {"extra", 3.0f, 3.0f, 3.0f, true},       // a mesh that is no glyph
        {"37", 7.0f, 25.0f, 1.0f, true},         // '%'
        {"115", 9.0f, 25.0f, 1.0f, true},        // 's'
    };
}

// Writes path (folders made) with a root node over the glyphs; the first glyph gets a
// local matrix that is not the identity.
inline void WriteGlyphFile(const std::string& path, const std::vector<GlyphSpec>& glyphs)
{
    KVR_Database* db = new KVR_Database("glyph-source");  // the engine deletes it
    KVR_Node* root = new KVR_Node(db, nullptr, "root", false);
    bool first = true;
    for (const GlyphSpec& g : glyphs) {
        if (!g.mesh) {
            new KVR_Node(db, root, g.name, false);
            continue;
        }
        KVR_Mesh* m = new KVR_Mesh(db, root, g.name);
        ASSERT_EQ(m->Allocate(1, 4, 4), 0);
        const f32 x = 5.0f, y = 100.0f;
        m->m_positions[0] = Vector3(x, y, 0.0f);
        m->m_positions[1] = Vector3(x + g.w, y, 0.0f);
        m->m_positions[2] = Vector3(x + g.w, y + g.h, g.d);
        m->m_positions[3] = Vector3(x, y + g.h, g.d);
        for (int i = 0; i < 4; ++i) m->m_uvs[i] = Vector2(0.0f, 0.0f);
        m->m_groups[0].AllocateFaces(2);
        m->m_groups[0].SetFace(0, 0, 1, 2);
        m->m_groups[0].SetFace(1, 0, 2, 3);
        ASSERT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        if (first) {
            Matrix34 moved = g_matrix34_identity;
            moved.SetTranslation(50.0f, 60.0f, 70.0f);
            m->SetMatrix(moved);
            first = false;
        }
    }
    const std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    KVR_BinaryFileStream s;
    ASSERT_EQ(s.OpenWrite(path.c_str()), 0) << path;
    ASSERT_EQ(s.WriteDatabase(db, root), 0);
    s.Close();
}

// What the vertex callback saw: each mesh drawn, in order, with its world translation.
struct DrawnGlyph {
    std::string name;
    Vector3 at;
    i32 render_mode = 3;  // the engine's, while the glyph was drawn
    bool scaled = false;  // the engine's instance scaling
    Vector3 scale{1.0f, 1.0f, 1.0f};
};

inline std::vector<DrawnGlyph>& Drawn()
{
    static std::vector<DrawnGlyph> drawn;
    return drawn;
}

inline void NoteDrawnMesh(KVR_Mesh* mesh, f32*, std::uintptr_t)
{
    const KVR_GraphicsEngine* e = g_graphics_engine;
    Drawn().push_back(
        {mesh->m_name, g_world_matrix.GetTranslation(), e->m_render_mode, e->m_instance_scaled, e->m_instance_scale});
}

// A recording device with a software workspace and a camera at the origin looking along +z.
class Font3DTest : public FontsTest {
protected:
    void SetUp() override
    {
        FontsTest::SetUp();
        UseSoftwareWorkspace(false);
        engine->m_vertex_callback = NoteDrawnMesh;
        camera->SetNearPlane(1.0f);
        camera->SetFarPlane(2000.0f);
        Drawn().clear();
    }

    void TearDown() override
    {
        Drawn().clear();
        FontsTest::TearDown();
    }
};

// The standard glyphs read into a font, and the scale the reader applies to them.
constexpr f32 kGlyphFileScale = 0.8f;
class Font3DLoadedTest : public Font3DTest {
protected:
    void SetUp() override
    {
        Font3DTest::SetUp();
        WriteGlyphFile("VXO/glyphs.VXO", StandardGlyphs());
        font = std::make_unique<KVR_Font3D>("glyphs", nullptr);
        ASSERT_NE(font->m_database, nullptr);
        Messages().Clear();
    }

    std::unique_ptr<KVR_Font3D> font;
};

}  // namespace fonts_test
