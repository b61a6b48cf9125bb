// The tool's text screens read back from the glyphs it draws: the help screen alone in its
// frame, and the information text of advanced mode in object, node and mesh mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "KVR_Database.h"
#include "KVR_Mesh.h"
#include "KVR_Node.h"
#include "OverlaySupport.h"

namespace {

using tool_test::OverlayTest;
using tool_test::TextReader;
using tool_test::TextRun;

// What the help screen says, a tab between its columns.
const char* const kHelp[] = {
    "Left mouse \tRotate object/node",
    "Right mouse\tMove object/node/vertex [x/y plane]",
    "Cursor keys\tMove object/node/vertex [x/y plane]",
    "Middle mouse\tMove object/node/vertex along z axis",
    "A/Z        \tMove object/node/vertex along z axis",
    "F1    \tHelp (this screen)",
    "F2    \tToggle advanced mode",
    "SPACE \tPlace object (random team colour)",
    "L     \tPlace light source (random colour)",
    "PGUP  \tNext object or node",
    "PGDN  \tPrevious object or node",
    "DEL   \tDelete object",
    "",
    "S     \tSpin object",
    "H     \tHide object (cloaking effect)",
    "C     \tSelect colour (team/light)",
    "B     \t'Build' object",
    "D     \tShow damage & special nodes",
    "W     \tShow wireframe",
    "P     \tPlay animation (if present)",
    "-     \tPrevious LOD",
    "+     \tNext LOD",
    "",
    "O/N/M\tChange selection mode (object/node/mesh)",
    "Shift+left mouse\tSelect (object/node/vertex)",
    "Shift+right mouse\tDeselect vertex",
    "F5\tDecrease vertex selection brush size",
    "F6\tIncrease vertex selection brush size",
    "F7\tSelected node = selected mesh",
    "F8\tLoad object",
    "F9\tSave object",
    "T\tChange texture on selected mesh",
};

// The background boxes are told from other filled rectangles by this exact colour, so it has to
// equal the colour the tool fills them with.
const KVR_Colour kBoxColour(0.2f, 0.0f, 0.2f);

// Draws a frame, reads its text back as runs and checks them against positions worked out from the
// font's own line height. The tests therefore hold for whatever height the font has.
class InfoTextTest : public OverlayTest {
protected:
    // The line step of the information text.
    f32 Step() { return tool_->m_font->GetLineHeight() + 1.0f; }

    // The first run of the text (on the line at y when given).
    const TextRun* Find(const std::vector<TextRun>& runs, const std::string& text, f32 y = -1.0f)
    {
        // The text must match exactly, while y may be off by less than 0.001; a negative y accepts
        // a match on whichever line comes first. The pointer returned points into the caller's
        // vector, so it goes stale once that vector is assigned from a new frame.
        for (const TextRun& r : runs)
            if (r.text == text && (y < 0.0f || std::fabs(r.y - y) < 1e-3f)) return &r;
        return nullptr;
    }

    // Picks the box-coloured fills out of the device's record, in the order the record gives them.
    // The counts below rely on one such fill per boxed text.
    std::vector<const kvr_test::DeviceCall*> Boxes()
    {
        std::vector<const kvr_test::DeviceCall*> boxes;
        for (const kvr_test::DeviceCall* c : Device()->Calls("FillRectangle"))
            if (c->colour == kBoxColour) boxes.push_back(c);
        return boxes;
    }

    // Switches advanced mode on with F2, then selects the mode by its key. F2 is a toggle, so
    // calling this with advanced mode already on would switch it off and trip the assertion. That
    // assertion leaves just this helper; the calling test goes on.
    void Advanced(u16 modeKey)
    {
        tool_->OnKeyDown(win::VK_F1 + 1);
        tool_->OnKeyDown(modeKey);
        ASSERT_EQ(tool_->m_advanced, 1);
    }
};

TEST_F(InfoTextTest, TheHelpScreenListsEveryEntryUnderAFiveTimesLargerTitleAndNothingElse)
{
    StartWithText();
    tool_->OnKeyDown(win::VK_F1);
    const f32 h = tool_->m_font->GetLineHeight();
    ASSERT_GT(h, 0.0f);
    const std::vector<TextRun> runs = Frame();

    // The expected runs are built in drawing order, because the comparison below goes index by
    // index: the title, then key and description for each entry.
    std::vector<TextRun> expected;
    expected.push_back({"Kavorin Tool Help", 20.0f, 10.0f, 5.0f * h, KVR_Colour::Yellow});
    // The title starts at 10 and is five lines high, then come a gap of 1 and two empty steps of h
    // + 1. With h = 10 the first entry stands at 10 + 50 + 1 + 22 = 83.
    f32 y = 10.0f + 5.0f * h + 1.0f + 2.0f * (h + 1.0f);
    int entries = 0;
    for (const char* line : kHelp) {
        const std::string text = line;
        const size_t tab = text.find('\t');
        // A table line without a tab is a spacer: it draws no run, yet y still moves on below, so
        // the entries after it stand one step lower.
        if (tab != std::string::npos) {
            expected.push_back({text.substr(0, tab), 20.0f, y, h, KVR_Colour::Yellow});
            expected.push_back({text.substr(tab + 1), 150.0f, y, h, KVR_Colour::Yellow});
            ++entries;
        }
        y += h + 1.0f;
    }
    // Guards the table itself: a line that lost its tab would pass as a spacer. Thirty entries of
    // two runs and the title make 61 runs.
    EXPECT_EQ(entries, 30);
    // This has to stop the test on a mismatch, since the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(runs.size(), expected.size()) << testing::PrintToString(TextReader::Texts(runs));
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(runs[i].text, expected[i].text);
        EXPECT_NEAR(runs[i].x, expected[i].x, 1e-3f);
        // The tolerance is ten times wider than for x because y is summed step by step over 32
        // lines, and rounding can add up on the way.
        EXPECT_NEAR(runs[i].y, expected[i].y, 1e-2f);
        EXPECT_NEAR(runs[i].height, expected[i].height, 1e-3f);
        EXPECT_EQ(runs[i].colour, KVR_Colour::Yellow);
    }

    // Only the font's glyphs: no scene, no box behind the text, no end-of-frame pass.
    for (const kvr_test::SpriteDraw& g : Device()->m_sprites) EXPECT_EQ(g.sprite, tool_->m_font->m_sprite);
    // Searching backwards from position 0 can match just at the start of the string, so this is a
    // prefix test: it catches each variant of the triangle and polygon calls whatever its name
    // ends in.
    for (const std::string& slot : Device()->Slots()) {
        EXPECT_EQ(slot.rfind("DrawTriangle", 0), std::string::npos) << slot;
        EXPECT_EQ(slot.rfind("DrawPolygon", 0), std::string::npos) << slot;
        EXPECT_NE(slot, "DrawPolyline");
        EXPECT_NE(slot, "FillRectangle");
        EXPECT_NE(slot, "SetZWriteEnable");
        EXPECT_NE(slot, "DrawParticle");
    }
    EXPECT_EQ(Device()->Slots().back(), "RefreshDisplay");
}

TEST_F(InfoTextTest, ObjectModeShowsTheObjectLineTheLevelOfDetailAndTheModeOnly)
{
    StartWithText();
    Advanced('O');
    // With one decimal 59.96 is shown as 60.0, so the expected text below also checks that the
    // rate is rounded and not cut to 59.9.
    g_graphics_engine->m_fps = 59.96f;
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    char object[128];
    // The radius comes from the live instance, so the test does not depend on the size of the logo
    // model. The 2 counts the logo and the light the tool starts with.
    std::snprintf(object, sizeof object, "qellogo.vxo  (%.1f) of 2.", static_cast<double>(logo->m_sphere_radius));

    std::vector<TextRun> runs = Frame();
    const std::vector<std::string> texts = {"FPS", "60.0", object, "AUTO LOD", "OBJECT"};
    // The position table below has five rows; the assertion keeps the loop from reading past it
    // when more runs were drawn.
    ASSERT_EQ(TextReader::Texts(runs), texts);
    const f32 at[][2] = {{570, 10}, {600, 10}, {20, 10}, {20, 10 + Step()}, {5, 465}};
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].text);
        EXPECT_NEAR(runs[i].x, at[i][0], 1e-3f);
        EXPECT_NEAR(runs[i].y, at[i][1], 1e-3f);
        EXPECT_EQ(runs[i].colour, tool_->m_text_colour);
    }
    EXPECT_EQ(tool_->m_text_colour, KVR_Colour::Yellow);
    // FPS, its rate and the mode stand on boxes; the information text comes after the frame's
    // end-of-frame pass.
    EXPECT_EQ(Boxes().size(), 3u);
    const std::vector<std::string> slots = Device()->Slots();
    // Searches from the back for the last depth-write change. The distance to rend, less one,
    // turns the reverse iterator into a forward index: with ten slots and the last change at index
    // 6, the distance is 7 and the result 6.
    const auto finish = std::find(slots.rbegin(), slots.rend(), "SetZWriteEnable");
    ASSERT_NE(finish, slots.rend());
    const size_t lastDepthWrite = static_cast<size_t>(slots.rend() - finish) - 1;
    EXPECT_LT(lastDepthWrite, static_cast<size_t>(Device()->Find("FillRectangle")));

    // A fixed level, the light, and no rate before the first one is known.
    tool_->OnKeyDown(107);
    // The level was set while the logo was current; the expected text below still shows LOD 0
    // after the step to the light.
    tool_->OnKeyDown(win::VK_NEXT);
    ASSERT_TRUE(tool_->GetCurrentInstance()->m_light);
    // A rate of zero means not yet measured: both the label and the number are left out, which
    // takes two of the three boxes away.
    g_graphics_engine->m_fps = 0.0f;
    runs = Frame();
    EXPECT_EQ(TextReader::Texts(runs),
              (std::vector<std::string>{"Infinite directional light of 2.", "LOD 0", "OBJECT"}));
    EXPECT_EQ(Boxes().size(), 1u);

    // Outside advanced mode there is no information text.
    tool_->OnKeyDown(win::VK_F1 + 1);
    EXPECT_TRUE(Frame().empty());
}

TEST_F(InfoTextTest, NodeModeShowsTheSelectedNodeAndItsHierarchyInTheColoursOfTheirKinds)
{
    StartWithText();
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    ASSERT_NE(ship->m_model, nullptr);
    KVR_Database* model = ship->m_model;
    Advanced('N');
    const f32 step = Step();
    const f32 top = 10.0f + 5.0f * step;  // below the object line, the level line and four steps

    // What the selected node's lines start from: "Closest" when picking finds a node.
    auto selectedAt = [&](const std::vector<TextRun>& runs) {
        // The lambda returns a value, so a fatal assertion, which needs a void function, cannot be
        // used here. The expectation records the failure and the explicit null check below keeps
        // it from being dereferenced.
        const TextRun* info = Find(runs, "NODE INFO");
        EXPECT_NE(info, nullptr);
        if (!info) return 0.0f;
        EXPECT_NEAR(info->y, top, 1e-3f);
        // The heading is followed by one empty line, and a "Closest" block pushes the selection
        // down by two more steps. With a step of 11, top is 65 and the selection stands at 87, or
        // at 109 below "Closest".
        f32 y = top + 2.0f * step;
        if (const TextRun* closest = Find(runs, "Closest")) {
            EXPECT_NEAR(closest->y, y, 1e-3f);
            y += 2.0f * step;
        }
        return y;
    };

    // The model's root has no hierarchy.
    tool_->m_selected_node = model->m_root;
    std::vector<TextRun> runs = Frame();
    f32 y = selectedAt(runs);
    const TextRun* selected = Find(runs, "Selected");
    ASSERT_NE(selected, nullptr);
    EXPECT_NEAR(selected->y, y, 1e-3f);
    EXPECT_EQ(selected->colour, KVR_Colour::White);
    EXPECT_EQ(Find(runs, "Hierarchy"), nullptr);
    // Passing y keeps the search to the selected node's own line, whatever name a "Closest" line
    // above it carries.
    const TextRun* name = Find(runs, "brelt", y);
    ASSERT_NE(name, nullptr);
    EXPECT_NEAR(name->x, 100.0f, 1e-3f);
    EXPECT_NEAR(name->y, y, 1e-3f);
    EXPECT_EQ(name->colour, KVR_Colour::Cyan);
    EXPECT_NE(Find(runs, "NODE"), nullptr);

    // A nozzle under an engine mesh under a plain node under the root.
    KVR_Node* nozzle = model->FindNode("nozzle_l", KVR_ELEMENT_MESH);
    ASSERT_NE(nozzle, nullptr);
    tool_->m_selected_node = nozzle;
    // Assigning the new frame invalidates the run pointers found for the root, so they must not be
    // used from here on.
    runs = Frame();
    y = selectedAt(runs);
    // Builds the expected text from the model's own counts, so it follows the model file. The name
    // must belong to a mesh of the database, as the result is cast and read at once.
    auto mesh = [](const char* n, KVR_Database* db) {
        auto* m = static_cast<KVR_Mesh*>(db->FindNode(n, KVR_ELEMENT_MESH));
        char text[64];
        std::snprintf(text, sizeof text, "[ %d vertices, %d faces ]", static_cast<int>(m->m_vertex_count),
                      static_cast<int>(m->m_face_count));
        return std::string(text);
    };
    struct Line {
        f32 y;
        std::vector<std::string> texts;  // at 100, 200 and 300
        KVR_Colour colour;
    };
    // The selected node comes first, then one empty step, then its parents from the nearest up to
    // the root. Meshes are green with a third column of counts; plain nodes are cyan with two
    // columns.
    const Line lines[] = {
        {y, {"nozzle_l", "[mesh]", mesh("nozzle_l", model)}, KVR_Colour::Green},
        {y + 2 * step, {"engine_l", "[mesh]", mesh("engine_l", model)}, KVR_Colour::Green},
        {y + 3 * step, {"engines", "[null]"}, KVR_Colour::Cyan},
        {y + 4 * step, {"brelt", "[null]"}, KVR_Colour::Cyan},
    };
    const TextRun* hierarchy = Find(runs, "Hierarchy", y + 2 * step);
    ASSERT_NE(hierarchy, nullptr);
    EXPECT_NEAR(hierarchy->y, y + 2 * step, 1e-3f);
    EXPECT_EQ(hierarchy->colour, KVR_Colour::White);
    for (const Line& line : lines) {
        for (size_t i = 0; i < line.texts.size(); ++i) {
            SCOPED_TRACE(line.texts[i]);
            // Both text and height have to match, because "[mesh]" and "[null]" stand on more than
            // one line.
            auto it = std::find_if(runs.begin(), runs.end(), [&](const TextRun& r) {
                return r.text == line.texts[i] && std::fabs(r.y - line.y) < 1e-3f;
            });
            ASSERT_NE(it, runs.end());
            EXPECT_NEAR(it->x, 100.0f + 100.0f * static_cast<f32>(i), 1e-3f);
            EXPECT_EQ(it->colour, i == 2 ? KVR_Colour::Grey : line.colour);
        }
    }
    // Nothing further up than the root; the mode's line stands at the bottom.
    for (const TextRun& r : runs)
        if (r.text != "NODE") {
            // The root's line at y + 4 steps is the last one allowed, so a further parent at y + 5
            // steps would fail here.
            EXPECT_LT(r.y, y + 5 * step - 1e-3f) << r.text;
        }
    EXPECT_NEAR(Find(runs, "NODE")->y, 465.0f, 1e-3f);
}

TEST_F(InfoTextTest, MeshModeShowsTheSelectedMesh)
{
    StartWithText();
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    Advanced('M');
    auto* cockpit = static_cast<KVR_Mesh*>(ship->m_model->FindNode("cockpit", KVR_ELEMENT_MESH));
    ASSERT_NE(cockpit, nullptr);
    tool_->m_selected_mesh = cockpit;
    const std::vector<TextRun> runs = Frame();
    // The heading stands where node mode has it, at 10 + 5 steps, and the selection two steps
    // below. Mesh mode has no "Closest" block to move it.
    const f32 y = 10.0f + 7.0f * Step();
    char counts[64];
    std::snprintf(counts, sizeof counts, "[ %d vertices, %d faces ]", static_cast<int>(cockpit->m_vertex_count),
                  static_cast<int>(cockpit->m_face_count));
    const std::vector<std::string> texts = TextReader::Texts(runs);
    // Keeps the last nine texts, so the rate and the object lines before them do not matter. The
    // minimum keeps the iterator from going before the beginning when fewer were drawn: 5 texts
    // give all 5, and the comparison then fails cleanly.
    const std::vector<std::string> tail(texts.end() - std::min<size_t>(texts.size(), 9), texts.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"MESH INFO", "Selected", "cockpit", "[mesh]", counts, "Hierarchy", "brelt",
                                        "[null]", "MESH/VERTEX"}))
        << testing::PrintToString(texts);
    ASSERT_NE(Find(runs, "Selected"), nullptr);
    EXPECT_NEAR(Find(runs, "Selected")->y, y, 1e-3f);
    EXPECT_NEAR(Find(runs, "brelt")->y, y + 2.0f * Step(), 1e-3f);
    EXPECT_EQ(Find(runs, "[mesh]")->colour, KVR_Colour::Green);
    EXPECT_EQ(Find(runs, counts)->colour, KVR_Colour::Grey);
}

TEST(NodeTypeLabels, EachKindHasItsLabel)
{
    struct Case {
        int type;
        const char* label;
    };
    // Minimal nodes that answer a given type.
    struct Typed : KVR_Node {
        // Holds the type that GetType answers, so one class can stand for kinds whose real nodes
        // would need more set-up.
        int type;
        Typed(int t) : KVR_Node(nullptr, nullptr, "typed", false), type(t) {}
        int GetType() override { return type; }
    };
    // This engine lives on the stack while the global points to it; the global is reset at the end
    // of the test so that it does not outlive the object.
    KVR_GraphicsEngine engine("labels", nullptr);
    g_graphics_engine = &engine;
    kvr_test::InstallCapture(&engine);
    ASSERT_EQ(engine.Init(nullptr, nullptr), 0u);
    // Five kinds have a label of their own. The light and the MRM mesh check the fallback, which
    // the latter takes rather than sharing "[mesh]".
    const Case cases[] = {{KVR_ELEMENT_NODE, "[null]"},
                          {KVR_ELEMENT_MESH, "[mesh]"},
                          {KVR_ELEMENT_SPRITE_NODE, "[sprite]"},
                          {KVR_ELEMENT_LOD_CONTROL, "[lod control]"},
                          {KVR_ELEMENT_PARTICLE_EMITTER, "[emitter]"},
                          {KVR_ELEMENT_LIGHT, "[unknown]"},
                          {KVR_ELEMENT_MRM_MESH, "[unknown]"}};
    for (const Case& c : cases) {
        Typed node(c.type);
        EXPECT_STREQ(NodeTypeLabel(&node), c.label) << c.type;
    }
    g_graphics_engine = nullptr;
}

}  // namespace
