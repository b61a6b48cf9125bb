// kavorin-export on small scene files written by the tests: the object file it writes,
// read back with the engine's reader.
#include "ExporterSupport.h"

namespace kvr_export_test {
namespace {

// Scene text is written to the temporary folder, the exporter is run on it as a program with the
// command line under test, and the resulting object file is loaded back to compare nodes, meshes,
// materials, lights and animation keys with values worked out by hand from the source. The exit
// status is checked first, since a failed run leaves nothing worth reading. Runs share one output
// path, so a test that expects a refusal must first remove what an earlier run wrote. Two scene
// formats are covered because their texture coordinates, hierarchy and materials reach the file by
// different rules.
class EndToEndTest : public ExportTest {};

// A unit cube of six quads with eight shared positions, then a lone triangle. OBJ indices count
// through the whole file, not per object, so the triangle's corners are 9 to 11 while it reuses
// texture coordinates 1, 2 and 4 from the cube's list.
const char* kBoxObj = R"(mtllib box.mtl
o Box
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 0 0 1
v 1 0 1
v 1 1 1
v 0 1 1
vt 0 0
vt 1 0
vt 1 1
vt 0 1
usemtl hull-paint.1
f 4/4 3/3 2/2 1/1
f 5/1 6/2 7/3 8/4
f 1/1 2/2 6/3 5/4
f 2/1 3/2 7/3 6/4
f 3/1 4/2 8/3 7/4
f 4/1 1/2 5/3 8/4
o Fin
v 0 2 0
v 1 2 0
v 0 3 0
usemtl glass
f 9/1 10/2 11/4
)";

// The two materials differ on purpose: one has a highlight, a texture path with a backslash and a
// name in three parts, the other has no texture and a plain name. The checks on names, lighting
// modes and the missing texture depend on these differences.
const char* kBoxMtl = R"(newmtl hull-paint.1
Ka 0.1 0.1 0.1
Kd 0.8 0.2 0.2
Ks 0.5 0.5 0.5
Ns 20
illum 2
map_Kd textures\hull00.tga
newmtl glass
Kd 0.2 0.2 0.9
illum 0
)";

TEST_F(EndToEndTest, ObjSceneIsWrittenAndReadsBack)
{
    // The OBJ refers to its material library by bare file name, so both files must be in the same
    // folder under these names.
    WriteText(tmp / "box.obj", kBoxObj);
    WriteText(tmp / "box.mtl", kBoxMtl);
    const ProgramRun r = RunExport(tmp / "box.obj" + " -o " + output);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Kavorin export completed successfully."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Converted mesh: 'Box'"), std::string::npos);

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    ASSERT_NE(db->m_root, nullptr);
    // OBJ has no node hierarchy, so the objects hang under a root named after the scene file,
    // extension included.
    EXPECT_STREQ(db->m_root->m_name, "box.obj");
    KVR_Mesh* box = FindMesh(db, "Box");
    KVR_Mesh* fin = FindMesh(db, "Fin");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(fin, nullptr);
    EXPECT_EQ(box->m_parent, db->m_root);
    // Corners split per face by the reader are one vertex again.
    EXPECT_EQ(box->m_vertex_count, 8u);
    // Six quads at two triangles each give 12; the quads' 24 corners share the 8 positions counted
    // above.
    EXPECT_EQ(box->m_face_count, 12u);
    EXPECT_EQ(fin->m_vertex_count, 3u);
    EXPECT_EQ(fin->m_face_count, 1u);

    // The first quad (4 3 2 1) starts with (c2, c1, c0) = vertices 2, 3, 4 of the file,
    // with the V axis turned over.
    const std::vector<KVR_Face> faces = Faces(box);
    ASSERT_EQ(faces.size(), 12u);
    // The triangle is looked up by its three positions in order, so the test doesn't depend on
    // where it is in the list but does fail if the winding changes. The flag is needed because a
    // loop that matches nothing would otherwise pass. For the UVs, file vertex 2 carries (1, 0),
    // which becomes (1, 1) once V is replaced by 1 - V.
    bool found = false;
    for (const KVR_Face& f : faces) {
        const Vector3 p = box->m_positions[f.vertex[0]];
        const Vector3 q = box->m_positions[f.vertex[1]];
        const Vector3 s = box->m_positions[f.vertex[2]];
        if (p == Vector3(1, 0, 0) && q == Vector3(1, 1, 0) && s == Vector3(0, 1, 0)) {
            found = true;
            EXPECT_EQ(box->m_uvs[f.uv[0]], Vector2(1, 1));
            EXPECT_EQ(box->m_uvs[f.uv[1]], Vector2(1, 0));
            EXPECT_EQ(box->m_uvs[f.uv[2]], Vector2(0, 0));
        }
    }
    EXPECT_TRUE(found);

    const KVR_LightingMaterial* paint = box->m_groups[0].m_material;
    ASSERT_NE(paint, nullptr);
    // Of "hull-paint.1" the part between the hyphen and the dot is kept as the material's name.
    // "glass" has neither mark and is kept whole.
    EXPECT_STREQ(paint->m_name, "paint");
    EXPECT_EQ(paint->m_mode, KVR_LIGHTING_SPECULAR);
    EXPECT_FLOAT_EQ(paint->m_diffuse.r, 0.8f);
    EXPECT_FLOAT_EQ(paint->m_power, 20.0f);
    ASSERT_NE(box->m_texture, nullptr);
    // The texture name loses its folder, extension and trailing digits: textures\hull00.tga
    // becomes "hull".
    EXPECT_STREQ(box->m_texture->m_name, "hull");
    EXPECT_STREQ(fin->m_groups[0].m_material->m_name, "glass");
    // The mode follows the material's illum value here: 2 above gave specular, 0 gives ambient.
    EXPECT_EQ(fin->m_groups[0].m_material->m_mode, KVR_LIGHTING_AMBIENT);
    EXPECT_EQ(fin->m_texture, nullptr);
    EXPECT_EQ(ChannelCount(db), 0);
}

// A glTF scene: Ship > Hull (a textured quad with a c_nocull command child), Turret
// (moving along x over one second) and Lamp (a point light).
std::string ShipGltf()
{
    // The order of these writes fixes the byte offsets in the bufferViews below: 12 floats take 48
    // bytes, 8 floats 32, 6 indices 12, 2 times 8 and 6 floats 24, so the views start at 0, 48,
    // 80, 92 and 100 and the total is 124. Changing an array means recomputing the later offsets
    // and the accessor counts. The indices fill 12 bytes, which keeps the floats after them on a
    // 4-byte boundary as glTF requires.
    Bytes b;
    const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const float uvs[] = {0, 1, 1, 1, 1, 0, 0, 0};
    const u16 indices[] = {0, 1, 2, 0, 2, 3};
    const float times[] = {0, 1};
    const float moves[] = {0, 0, 0, 2, 0, 0};
    for (float v : positions) b.F32(v);
    for (float v : uvs) b.F32(v);
    for (u16 v : indices) b.U16(v);
    for (float v : times) b.F32(v);
    for (float v : moves) b.F32(v);
    return R"({
 "asset": {"version": "2.0"},
 "extensionsUsed": ["KHR_lights_punctual"],
 "extensions": {"KHR_lights_punctual": {"lights": [{"name": "Lamp", "type": "point", "color": [1, 0.5, 0.25]}]}},
 "scene": 0,
 "scenes": [{"nodes": [0]}],
 "nodes": [
  {"name": "Ship", "children": [1, 3, 4]},
  {"name": "Hull", "mesh": 0, "children": [2]},
  {"name": "c_nocull"},
  {"name": "Turret", "translation": [0, 1, 0]},
  {"name": "Lamp", "translation": [0, 3, 0], "extensions": {"KHR_lights_punctual": {"light": 0}},
   "extras": {"KVR_LIGHT_START": 10, "KVR_LIGHT_END": 25}}
 ],
 "meshes": [{"name": "Hull", "primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2,
   "material": 0}]}],
 "materials": [{"name": "hull-steel.1", "pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.5, 0.5, 1],
   "baseColorTexture": {"index": 0}}}],
 "textures": [{"source": 0}],
 "images": [{"uri": "maps/steel00.png"}],
 "animations": [{"channels": [{"sampler": 0, "target": {"node": 3, "path": "translation"}}],
   "samplers": [{"input": 3, "output": 4, "interpolation": "LINEAR"}]}],
 "buffers": [{"byteLength": )" +
        std::to_string(b.size()) + R"(, "uri": "data:application/octet-stream;base64,)" + Base64(b.b) + R"("}],
 "bufferViews": [
  {"buffer": 0, "byteOffset": 0, "byteLength": 48},
  {"buffer": 0, "byteOffset": 48, "byteLength": 32},
  {"buffer": 0, "byteOffset": 80, "byteLength": 12},
  {"buffer": 0, "byteOffset": 92, "byteLength": 8},
  {"buffer": 0, "byteOffset": 100, "byteLength": 24}
 ],
 "accessors": [
  {"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
  {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC2"},
  {"bufferView": 2, "componentType": 5123, "count": 6, "type": "SCALAR"},
  {"bufferView": 3, "componentType": 5126, "count": 2, "type": "SCALAR", "min": [0], "max": [1]},
  {"bufferView": 4, "componentType": 5126, "count": 2, "type": "VEC3"}
 ]
})";
}

TEST_F(EndToEndTest, GltfSceneWithCommandsLightsAndAnimation)
{
    WriteText(tmp / "ship.gltf", ShipGltf());
    // Four samples at four frames per second over the one-second animation put the samples at 0,
    // 0.25, 0.5 and 0.75 s.
    const ProgramRun r = RunExport(tmp / "ship.gltf" + " -o " + output + " --samples 4 --fps 4");
    ASSERT_EQ(r.status, 0) << r.output;

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    ASSERT_NE(db->m_root, nullptr);
    EXPECT_STREQ(db->m_root->m_name, "Ship");
    KVR_Mesh* hull = FindMesh(db, "Hull");
    ASSERT_NE(hull, nullptr);
    // The c_nocull child acts on its parent mesh and is then dropped, which is why it must also be
    // absent from the nodes below.
    EXPECT_EQ(hull->m_draw_mode, 0u);
    EXPECT_EQ(hull->m_face_count, 2u);
    EXPECT_EQ(hull->m_vertex_count, 4u);
    ASSERT_NE(hull->m_texture, nullptr);
    EXPECT_STREQ(hull->m_texture->m_name, "steel");
    EXPECT_STREQ(hull->m_groups[0].m_material->m_name, "steel");
    EXPECT_EQ(FindNode(db, "c_nocull"), nullptr);
    // glTF's (0, 1) is the picture's bottom left: (0, 1) of the engine's coordinates.
    for (const KVR_Face& f : Faces(hull))
        for (int j = 0; j < 3; ++j) {
            const Vector3 p = hull->m_positions[f.vertex[j]];
            EXPECT_EQ(hull->m_uvs[f.uv[j]], Vector2(p.x, 1.0f - p.y));
        }

    // The cast itself checks nothing, so the null and type assertions have to come before any
    // light member is read.
    auto* lamp = static_cast<KVR_Light*>(FindNode(db, "Lamp"));
    ASSERT_NE(lamp, nullptr);
    ASSERT_EQ(lamp->GetType(), KVR_ELEMENT_LIGHT);
    EXPECT_EQ(lamp->m_kind, KVR_LIGHT_POINT);
    EXPECT_FLOAT_EQ(lamp->m_colour.g, 0.5f);
    EXPECT_FLOAT_EQ(lamp->m_inner_radius, 10.0f);
    // The falloff is a width, not an outer radius: KVR_LIGHT_END 25 minus KVR_LIGHT_START 10 gives
    // 15.
    EXPECT_FLOAT_EQ(lamp->m_falloff, 15.0f);
    EXPECT_EQ(lamp->m_local.GetTranslation(), Vector3(0, 3, 0));

    // One second at 4 frames per second, 4 samples: x = 0, 0.5, 1, 1.5.
    KVR_Node* turret = FindNode(db, "Turret");
    ASSERT_NE(turret, nullptr);
    // The scene gives this node a resting translation of (0, 1, 0), but the animation's first key,
    // (0, 0, 0), replaces it, and the written matrix is the animated one.
    EXPECT_EQ(turret->m_local.GetTranslation(), Vector3(0, 0, 0));
    auto* channel = static_cast<AnimationChannel<Matrix34>*>(FindChannel(db, "Turret"));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(ChannelCount(db), 1);
    // The duration counts the interval after the last key too: 4 keys at 0.25 s make 1 s, although
    // the last sample is taken at 0.75 s.
    EXPECT_FLOAT_EQ(channel->m_duration, 1.0f);
    ASSERT_EQ(channel->m_key_count, 4);
    // Element 9 of the matrix is the x translation. It runs from 0 to 2 in one second, so each
    // quarter second adds 0.5.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(channel->m_values[static_cast<size_t>(i)].m[9], 0.5f * i, 1e-4f) << i;
}

TEST_F(EndToEndTest, TextureTransformsMapAsTheSceneFileDoes)
{
    // glTF's transform (u, v) * scale + offset, in glTF's own top-left coordinates.
    Bytes b;
    // Three positions (9 floats, 36 bytes) are followed by three texture coordinates (6 floats, 24
    // bytes), so the indices start at byte 60.
    const float data[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0.5f, 0.5f, 1, 0};
    for (float v : data) b.F32(v);
    // The fourth index is padding: it brings the buffer to the declared 68 bytes, while the index
    // view covers just the first 6 bytes, which hold three indices.
    for (u16 i : {0, 1, 2, 0}) b.U16(i);
    const std::string gltf = R"({"asset": {"version": "2.0"}, "extensionsUsed": ["KHR_texture_transform"],
 "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"name": "T", "mesh": 0}],
 "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2, "material": 0}]}],
 "materials": [{"name": "m", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0,
   "extensions": {"KHR_texture_transform": {"offset": [0.25, 0], "scale": [0.5, 1]}}}}}],
 "textures": [{"source": 0}], "images": [{"uri": "a.png"}],
 "buffers": [{"byteLength": 68, "uri": "data:application/octet-stream;base64,)" +
        Base64(b.b) + R"("}],
 "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 24},
   {"buffer": 0, "byteOffset": 60, "byteLength": 6}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
   {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC2"},
   {"bufferView": 2, "componentType": 5123, "count": 3, "type": "SCALAR"}]})";
    WriteText(tmp / "t.gltf", gltf);
    const ProgramRun r = RunExport(tmp / "t.gltf" + " -o " + output);
    ASSERT_EQ(r.status, 0) << r.output;
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    // The glTF mesh has no name, so it is found by the name of its node.
    KVR_Mesh* m = FindMesh(db, "T");
    ASSERT_NE(m, nullptr);
    const std::vector<KVR_Face> faces = Faces(m);
    ASSERT_EQ(faces.size(), 1u);
    // Positions (0,0), (1,0), (1,1) carry glTF (0,0), (0.5,0.5), (1,0).
    for (int j = 0; j < 3; ++j) {
        const Vector3 p = m->m_positions[faces[0].vertex[j]];
        const Vector2 uv = m->m_uvs[faces[0].uv[j]];
        // The position tells which corner this is, whatever order the triangle was written in. For
        // the corner at (1, 0), u is 0.5 * 0.5 + 0.25 = 0.5 and v stays 0.5. These values are
        // exact in binary floating point, so the comparison needs no tolerance.
        const Vector2 expected = p.x == 0 ? Vector2(0.25f, 0) : p.y == 0 ? Vector2(0.5f, 0.5f) : Vector2(0.75f, 0);
        EXPECT_EQ(uv, expected) << j;
    }
}

TEST_F(EndToEndTest, SelectionAndErrorsBeforeTheExport)
{
    WriteText(tmp / "ship.gltf", ShipGltf());
    ProgramRun r = RunExport(tmp / "ship.gltf" + " -o " + output + " --select Hull --select Lamp");
    ASSERT_EQ(r.status, 0) << r.output;
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    // Two nodes and no more: the unselected Ship and Turret are left out, and Hull's command child
    // is not written as a node. With Ship gone, Hull has no parent.
    EXPECT_EQ(db->m_list_counts[KVR_LIST_NODES], 2u);
    ASSERT_NE(FindMesh(db, "Hull"), nullptr);
    EXPECT_EQ(FindMesh(db, "Hull")->m_parent, nullptr);

    // The successful run above left a file here, which would make the check for no output fail.
    std::filesystem::remove(output);
    r = RunExport(tmp / "ship.gltf" + " -o " + output + " --select Mast");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("has no node named 'Mast'"), std::string::npos) << r.output;
    EXPECT_FALSE(OutputExists());

    // Half of the text ends inside the JSON, so the scene can't be parsed and the program stops
    // with status 1 before exporting.
    std::string broken = ShipGltf();
    broken.resize(broken.size() / 2);
    WriteText(tmp / "broken.gltf", broken);
    r = RunExport(tmp / "broken.gltf" + " -o " + output);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot read"), std::string::npos) << r.output;
    EXPECT_FALSE(OutputExists());

    // The explicit length of 24 covers the whole literal, unprintable bytes included. Its face
    // refers to vertices that were never defined. The test asks for some failure status, not a
    // particular one.
    WriteText(tmp / "noise.obj", std::string("\x01\x02garbage\xff\n f 9/9/9 1 2\n", 24));
    r = RunExport(tmp / "noise.obj" + " -o " + output);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_FALSE(OutputExists());

    // A value that isn't a number is a command-line error with status 2, distinct from the 1 given
    // for a scene that can't be read or a node that isn't found.
    r = RunExport(tmp / "ship.gltf" + " -o " + output + " --samples many");
    EXPECT_EQ(r.status, 2);
    r = RunExport("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("--samples N"), std::string::npos);
    // It says what the file keeps of names, big meshes, lights and animation.
    for (const char* topic : {"node_1", "NAME_2", "MESH_material", "groups of at most 65535", "KVR_LIGHT_START",
                              "attenuation", "every sample is kept", "moves it from there"})
        EXPECT_NE(r.output.find(topic), std::string::npos) << topic;
}

}  // namespace
}  // namespace kvr_export_test
