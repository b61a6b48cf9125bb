// Selection, picking and editing: what is selected at each level, how the mouse picks it
// and how each frame's requests move it, and the overlay that shows it.
#include <cmath>

#include "KVR_Camera.h"
#include "KVR_Database.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Mesh.h"
#include "KVR_Node.h"
#include "KVR_Tool.h"
#include "KVR_Tool_Instance.h"

KVR_MousePosition g_mouse_position;
u32 g_edit_counter = 0;

void KVR_Tool::DrawSelectionOverlay()
{
    KVR_Tool_Instance* current = GetCurrentInstance();
    if (!current || !m_camera) return;
    Vector3 box[2];
    current->GetBoundingBox(box);
    m_camera->DrawBox3D(box[0].x, box[0].y, box[0].z, box[1].x, box[1].y, box[1].z, current->m_placement,
                        KVR_Colour(0.0f, 0.0f, 0.5f));
}

// Filled in with the selection commands.
void KVR_Tool::OnMouseDrag(win::WPARAM, const Vector2&) {}
KVR_Node* KVR_Tool::GetSelectedNode() { return m_selected_node; }
KVR_Mesh* KVR_Tool::GetSelectedMesh() { return m_selected_mesh; }
KVR_Node* KVR_Tool::SelectNextNode() { return nullptr; }
KVR_Node* KVR_Tool::SelectPreviousNode() { return nullptr; }
KVR_Mesh* KVR_Tool::SelectNextMesh() { return nullptr; }
KVR_Mesh* KVR_Tool::SelectPreviousMesh() { return nullptr; }
void KVR_Tool::PickInstance() {}
KVR_Node* KVR_Tool::PickNode() { return nullptr; }
bool KVR_Tool::IsVertexInBrush(KVR_Tool_Instance*, KVR_Mesh*, f32, i32) { return false; }
void KVR_Tool::MarkVerticesInBrush(KVR_Tool_Instance*, KVR_Mesh*, u8) {}
i32 KVR_Tool::PickVertex(KVR_Tool_Instance*, KVR_Mesh*) { return -1; }
void KVR_Tool::Edit(KVR_Tool_Instance*) { ++g_edit_counter; }
Vector3 KVR_Tool::GetKeyboardMove() { return {0.0f, 0.0f, 0.0f}; }
void KVR_Tool::MoveInstance(bool) {}
void KVR_Tool::MoveNode() {}
void KVR_Tool::MoveVertex(f32, i32) {}
void KVR_Tool::DrawNodeAxes(KVR_Tool_Instance*, KVR_Node*, const KVR_Colour&, const KVR_Colour&, const KVR_Colour&) {}
void KVR_Tool::DrawBrush(const Vector2&) {}
void KVR_Tool::DrawVertexMarker(KVR_Tool_Instance*, KVR_Mesh*, i32, const KVR_Colour&) {}
void KVR_Tool::UpdateViewportBorder(KVR_Camera*) {}
void KVR_Tool::DrawSelectedMeshBlinking() {}
Vector2 MouseDeltaToWorld(const Vector2&, f32) { return {0.0f, 0.0f}; }
void MatrixToEuler(f32 angles[3], const Matrix34&) { angles[0] = angles[1] = angles[2] = 0.0f; }
void DrawEllipse2D(KVR_Camera*, const Vector2&, const Vector2&, i32, const KVR_Colour&, KVR_TextureMaterial*) {}
