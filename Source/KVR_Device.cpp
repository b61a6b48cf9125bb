// The display device's base part: construction, neutral bodies of the slots a device
// may leave alone, and the operations every device shares.
#include "KVR_Device.h"

#include "KVR_Workspace.h"
#include "KVR_ZSort.h"

u16 g_mip_level = 0;
u32 g_flat_colour = 0;

KVR_Device::KVR_Device(i32 head) : m_zsort(new KVR_ZSort), m_head(head) {}

KVR_Device::~KVR_Device()
{
    delete m_workspace;
    delete m_zsort;
}

void KVR_Device::CopyBackBufferToTexture(KVR_Texture*, const KVR_ScreenRect*) {}
void KVR_Device::BlitToPrimary(KVR_Texture*, const KVR_ScreenRect*) {}
i32 KVR_Device::FillRectangle(const KVR_ScreenRect*, f32, const KVR_Colour*, KVR_TextureMaterial*) { return 0; }
void KVR_Device::DrawRectangle(const KVR_ScreenRect*, const KVR_Colour*) {}
void KVR_Device::DrawText(const char*, i32, i32, const KVR_Colour*, const KVR_Colour*) {}
void KVR_Device::ClearZBuffer(const KVR_ScreenRect*) {}
void KVR_Device::BeginScene(KVR_Camera*) {}
i32 KVR_Device::EndScene() { return static_cast<i32>(m_polygon_count); }
i32 KVR_Device::DrawCursor() { return 0; }
bool KVR_Device::NeedsDepthSort() { return false; }
bool KVR_Device::Uses3DDevice() { return false; }
bool KVR_Device::IsHardwareAccelerated() { return false; }
void KVR_Device::DrawTriangle(const KVR_TLVertex*) {}
void KVR_Device::DrawTriangleList(KVR_TLVertex*, u32) {}
void KVR_Device::DrawTriangleListSpecular(KVR_TLVertexSpecular*, u32) {}
void KVR_Device::DrawPolygon(KVR_TLVertex*, u32) {}
void KVR_Device::DrawPolygonSpecular(KVR_TLVertexSpecular*, u32) {}
u32 KVR_Device::ColourToPixel(const KVR_Colour*) { return 0; }
i32 KVR_Device::DrawPolyline(KVR_LineVertex*, const KVR_Colour*, u32) { return 0; }
u8* KVR_Device::LockBackBuffer(i32*, dx::RECT*) { return nullptr; }
void KVR_Device::UnlockBackBuffer() {}
void KVR_Device::SetBlendMode(i32, i32, bool) {}
void KVR_Device::SetColourKeyEnable(bool) {}
void KVR_Device::SetTextureFilter(i32) {}
void KVR_Device::SetMipFilter(i32) {}
void KVR_Device::SetFillMode(i32) {}
void KVR_Device::SetSpecularEnable(bool) {}
void KVR_Device::SetZWriteEnable(bool) {}
i32 KVR_Device::GetInterface(i32, void** out)
{
    if (out) *out = nullptr;
    return 1;
}
void KVR_Device::DrawSprite(KVR_Sprite*, const Vector3*, const Vector2*, const Vector2*, const Vector2*) {}
void KVR_Device::DrawParticle(KVR_Particle*) {}
void KVR_Device::ResetRenderStates() {}
void KVR_Device::Reactivate() {}
KVR_DeviceTexture* KVR_Device::CreateDeviceTexture(KVR_Device*, i32, i32, i32, i32, u32) { return nullptr; }
i32 KVR_Device::CreateBackBuffers() { return 0; }
void KVR_Device::ReleaseBackBuffers() {}
