// The tool's text screens and its contacts with the desktop: help, information text,
// colour, texture, load and save dialogs, and dropped files.
#include "KVR_Mesh.h"
#include "KVR_Node.h"
#include "KVR_Tool.h"
#include "KVR_Tool_Instance.h"

// Filled in with the overlays and dialogs.
void KVR_Tool::DrawHelpScreen() {}
void KVR_Tool::DrawInfoText() {}
void KVR_Tool::DrawNodeInfo(KVR_Node*, f32) {}
void KVR_Tool::DrawSelectedNode(f32, KVR_Node*) {}
void KVR_Tool::ChooseColour(KVR_Colour& out, const KVR_Colour& current) { out = current; }
void KVR_Tool::ChangeTexture(KVR_Mesh*) {}
const char* KVR_Tool::LoadObjectDialog() { return nullptr; }
void KVR_Tool::SaveObjectDialog() {}
int KVR_Tool::OnDropFiles(win::HDROP drop)
{
    win::DragFinish(drop);
    return 0;
}
const char* NodeTypeLabel(const KVR_Node*) { return "[unknown]"; }
