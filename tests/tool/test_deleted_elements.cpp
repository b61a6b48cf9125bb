// The tool's selection, and the objects it draws, when what they point at is deleted: a
// selected node or mesh deleted on its own, or the whole model, leaves nothing selected
// and the next frame draws what is left.
#include <gtest/gtest.h>

#include "SelectionSupport.h"

namespace {

using tool_test::MakeProbe;
using tool_test::Probe;
using tool_test::SelectionTest;

TEST_F(SelectionTest, NothingStaysSelectedOfADeletedNodeMeshOrModel)
{
    StartTool();
    enum Gone {
        kMesh,
        kNode,
        kModel
    };
    for (Gone gone : {kMesh, kNode, kModel}) {
        SCOPED_TRACE(gone);
        Probe probe = MakeProbe();
        KVR_Tool_Instance* instance = PlaceTurnedProbe(probe, 'M');
        tool_->m_selected_node = probe.arm;
        tool_->m_selected_mesh = probe.panel;
        tool_->m_vertex_selected.assign(probe.panel->m_vertex_count, 1);
        tool_->Edit(instance);
        tool_->DrawSelectionOverlay();

        if (gone == kMesh) {
            delete probe.panel;
            EXPECT_EQ(tool_->m_selected_node, probe.arm);
            EXPECT_EQ(tool_->m_selected_mesh, nullptr);
            EXPECT_TRUE(tool_->m_vertex_selected.empty());
        } else if (gone == kNode) {
            delete probe.arm;
            EXPECT_EQ(tool_->m_selected_node, nullptr);
            EXPECT_EQ(tool_->m_selected_mesh, probe.panel);
            EXPECT_EQ(probe.panel->m_parent, nullptr);
        } else {
            delete probe.db;
            probe.db = nullptr;
            EXPECT_EQ(tool_->m_selected_node, nullptr);
            EXPECT_EQ(tool_->m_selected_mesh, nullptr);
            EXPECT_EQ(instance->m_model, nullptr);
            EXPECT_EQ(instance->m_draw_model, nullptr);
        }
        // Editing, the overlay and a frame go on with what is left.
        for (u16 mode : {u16('O'), u16('N'), u16('M')}) {
            tool_->OnKeyDown(mode);
            tool_->Edit(instance);
            tool_->DrawSelectionOverlay();
        }
        tool_->RenderFrame(0);
        tool_->DeleteCurrentInstance(false);
        delete probe.db;
        tool_->OnKeyDown(win::VK_F1 + 1);  // out of advanced mode
    }
}

// The tool's camera "MyCamera" deleted on its own (false) or with all of "Common" (true).
class ToolCameraTest : public SelectionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ToolCameraTest, ADeletedCameraIsNotDrawnWith)
{
    StartTool();
    tool_->RenderFrame(0);
    ASSERT_NE(tool_->m_camera, nullptr);
    if (GetParam())
        delete tool_->m_common;
    else
        delete tool_->m_camera;
    EXPECT_EQ(tool_->m_camera, nullptr);
    EXPECT_EQ(g_graphics_engine->m_camera, nullptr);
    tool_->RenderFrame(0);
    tool_->OnKeyDown(win::VK_SPACE);
    tool_->RenderFrame(0);
}

INSTANTIATE_TEST_SUITE_P(OnItsOwnOrWithCommon, ToolCameraTest, ::testing::Bool());

}  // namespace
