// Frames on both devices, the devices themselves and the textures they keep.
#include "Session.h"

namespace kvr_sequence {

u64 Session::Hash(const std::vector<u32>& pixels)
{
    u64 h = 1469598103934665603ull;
    for (u32 p : pixels) {
        h ^= p;
        h *= 1099511628211ull;
    }
    return h;
}

void Session::Frame(Input& in)
{
    KVR_Device* d = m_engine->SelectDevice(0);
    if (!d) return;
    // A face of no area, which the decoder's meshes and welds make, is reported (once per
    // group) when the depth sorter's keys are made: the caller's mistake, asserted.
    Misuse misuse(DegenerateFaces() ? "Source\\KVR_VertexLightingGroup" : nullptr);
    // A sprite made without a texture, drawn in 3D (itself, a copy, a sprite node's or a
    // particle's), is the caller's mistake, asserted; one whose texture went is quiet.
    Misuse textureless(AnyNeverTextured() ? "Source\\KVR_SpriteDraw" : nullptr);
    KVR_Camera* camera = m_engine->m_camera;
    Act("frame on the %s device, camera e%d", d->GetDeviceType() == 1 ? "DirectX 7" : "software", IdOf(camera));
    GuardSoftwareFrame();
    const KVR_ScreenRect all{0.0f, 0.0f, d->m_width, d->m_height};
    d->DrawRectangle(&all, &KVR_Colour::Black);
    d->ClearZBuffer(&all);
    d->BeginScene(camera);
    const u8 parts = in.Byte();
    for (KVR_Light* light : All<KVR_Light>())
        if (in.Bit()) {
            Matrix34 world;
            light->GetWorldMatrix(world);
            m_engine->AddLight(light, &light->m_colour, &world);
        }
    for (auto& i : m_instances) i->Render(camera);
    if (parts & 1)
        if (KVR_Database* db = PickDatabase(in)) db->DrawElement(Placement(in));
    if (camera && (parts & 2))
        for (KVR_Sprite* s : All<KVR_Sprite>()) {
            switch (in.Below(5)) {
            case 0: s->DrawBillboard(*camera, Vector3(in.Range(-8, 8), in.Range(-6, 6), in.Range(5, 40)), 1.5f); break;
            case 1: s->Draw(static_cast<int>(in.Below(640)), static_cast<int>(in.Below(480)), in.Range(0, 1)); break;
            case 2: s->DrawBeam(Vector3(in.Range(-8, 8), -5, 10), Vector3(in.Range(-8, 8), 5, 30), 1.0f, 2.0f); break;
            case 3: {
                const f32 z = in.Wild(10, 20);
                const Vector3 corners[4] = {{-2, -2, 15}, {2, -2, 15}, {2, 2, z}, {-2, 2, 15}};
                s->DrawQuad3D(*camera, corners);
                break;
            }
            default: s->DrawSized(Vector3(in.Range(0, 600), in.Range(0, 440), 0.5f), 40, 30); break;
            }
        }
    if (camera && (parts & 4))
        for (KVR_SpriteInstance& s : m_sprite_copies)
            if (s.m_sprite) s.DrawBillboard(*camera, Vector3(0, 0, 20), 2.0f);
    if (parts & 8)
        for (auto& f : m_fonts) {
            Matrix34 at = Placement(in);
            f->Print(at, Colour(in), in.Bit() ? KVR_FONT3D_DRAW : KVR_FONT3D_LAYOUT, "AT(%d)", 7);
        }
    if (parts & 16)
        for (auto& f : m_bitmap_fonts) f->Print(Vector2(in.Range(0, 600), in.Range(0, 460)), "AT %d", 3);
    if (parts & 32)
        for (KVR_TextSequence* t : All<KVR_TextSequence>()) t->Update(Placement(in));
    if (parts & 64) m_engine->DrawDebugLines();
    d->FinishFrame(in.Bit());
    d->EndScene();
    if (parts & 128) d->DrawCursor();
    d->RefreshDisplay();
    CheckSoftwareFrame("a frame");
    if (d->GetDeviceType() == 1) ++m_dx7_frames;
    Picture();
}

void Session::Picture()
{
    const dx::PresentedPicture p = dx::LastPresented();
    const u64 h = Hash(p.pixels) ^ (static_cast<u64>(p.width) << 48) ^ (static_cast<u64>(p.height) << 32);
    const size_t k = m_picture_count++;
    if (Opt().trace) {
        const long drawn = std::count_if(p.pixels.begin(), p.pixels.end(), [](u32 px) { return (px & 0xFFFFFF) != 0; });
        Trace("//   picture %zu: %d x %d, %ld pixels not black, hash %016llx", k, p.width, p.height, drawn,
              static_cast<unsigned long long>(h));
    }
    if (m_pictures) m_pictures->push_back(h);
    if (m_compare) {
        if (k >= m_compare->size()) Fail("frame %zu was not drawn at one raster thread", k);
        if ((*m_compare)[k] != h)
            Fail("frame %zu is not the same at one raster thread and %d (%d x %d)", k, m_threads, p.width, p.height);
    }
}

void Session::SwitchDevice(Input& in)
{
    const u8 what = in.Byte() % 4;
    Act("device: %u", what);
    switch (what) {
    case 0: MakeDevice(KVR_DEVICE_DIRECTX7, in.Bit()); break;
    case 1: MakeDevice(KVR_DEVICE_SOFTWARE, in.Bit()); break;
    case 2: m_engine->DestroyDevice(0); break;
    default:
        m_engine->EvictAllTextures(in.Bit(), in.Bit());
        if (in.Bit()) m_engine->ReloadTextureInfo();
        break;
    }
}

// A live mesh has a face without a centre.
bool Session::DegenerateFaces() const
{
    for (KVR_Mesh* m : All<KVR_Mesh>())
        for (i32 g = 0; g < m->m_group_count && m->m_groups; ++g)
            for (u32 f = 0; f < m->m_groups[g].m_face_count; ++f)
                if (std::isnan(m->m_groups[g].m_faces[f].centre.z)) return true;
    return false;
}

void Session::Cursor(Input& in)
{
    KVR_Device* d = Device();
    if (!d) return;
    KVR_Sprite* s = Pick<KVR_Sprite>(in, true);
    Act("device->SetCursor(e%d);", IdOf(s));
    GuardSoftwareFrame();
    d->SetCursor(s, in.Bit());
    d->SetCursorPosition(static_cast<i32>(in.Below(200)), static_cast<i32>(in.Below(200)));
    if (in.Bit()) d->DrawCursor();
    CheckSoftwareFrame("the cursor");
}

void Session::LockTexture(Input& in)
{
    KVR_Texture* t = Pick<KVR_Texture>(in);
    if (!t || t->m_locked_pixels) return;
    KVR_DeviceTexture* dt = t->GetDeviceTexture(0);
    if (!dt) return;
    const i32 levels = std::max(1, t->m_device_levels[0]);
    const i32 level = static_cast<i32>(in.Below(static_cast<size_t>(levels)));
    const i32 w = t->m_device_width[0] >> level, h = t->m_device_height[0] >> level;
    if (w < 1 || h < 1) return;
    // Only the devices' own textures lock parts; the software device asserts the area.
    const bool memory = dynamic_cast<KVR_MemoryDeviceTexture*>(dt) != nullptr;
    const bool part = !memory && in.Bit();
    dx::RECT area{static_cast<i32>(in.Below(static_cast<size_t>(w))),
                  static_cast<i32>(in.Below(static_cast<size_t>(h))), 0, 0};
    area.right = area.left + 1 + static_cast<i32>(in.Below(static_cast<size_t>(w - area.left)));
    area.bottom = area.top + 1 + static_cast<i32>(in.Below(static_cast<size_t>(h - area.top)));
    Act("e%d->Lock(0, &pitch, %s{%d,%d,%d,%d}, %d);", IdOf(t), part ? "" : "NULL ", area.left, area.top, area.right,
        area.bottom, level);
    u32 pitch = 0;
    u8* p = nullptr;
    {
        Misuse misuse(part && dynamic_cast<KVR_TextureSoftware*>(dt) ? "Source\\KVR_TextureSoftware" : nullptr);
        p = t->Lock(0, &pitch, part ? &area : nullptr, level);
    }
    if (!p) return;
    const u8 argb[4] = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
    const i32 pw = part ? area.right - area.left : w, ph = part ? area.bottom - area.top : h;
    const i32 x = static_cast<i32>(in.Below(static_cast<size_t>(pw))),
              y = static_cast<i32>(in.Below(static_cast<size_t>(ph)));
    t->SetPixel(0, x, y, argb);
    u8 back[4];
    t->GetPixel(0, x, y, back);
    u8 corner[4] = {};
    t->GetPixel(0, 0, 0, corner);
    t->Unlock(0);
    if (!part) return;
    // The part's first texel is the level's texel at the part's corner.
    u8* whole = t->Lock(0, &pitch, nullptr, level);
    if (!whole) return;
    u8 atCorner[4] = {};
    t->GetPixel(0, area.left, area.top, atCorner);
    t->Unlock(0);
    if (std::memcmp(corner, atCorner, 4) != 0)
        Fail("texel (0, 0) of a locked part {%d, %d, %d, %d} of level %d is not texel (%d, %d) of the level", area.left,
             area.top, area.right, area.bottom, level, area.left, area.top);
}

void Session::ResizeTexture(Input& in)
{
    KVR_Texture* t = Pick<KVR_Texture>(in);
    if (!t || t->m_locked_pixels) return;
    const i32 w = 1 << in.Below(7), h = 1 << in.Below(7);
    Act("e%d->Resize(0, %d, %d);", IdOf(t), w, h);
    t->Resize(0, w, h);
}

void Session::TextureService(Input& in)
{
    KVR_Texture* t = Pick<KVR_Texture>(in);
    if (!t || t->m_locked_pixels) return;
    const u8 what = in.Byte() % 7;
    Act("texture service %u on e%d", what, IdOf(t));
    switch (what) {
    case 0: {
        const KVR_Colour c = Colour(in);
        t->Fill(0, &c);
        break;
    }
    case 1:
        if (KVR_Texture* source = Pick<KVR_Texture>(in); source && !source->m_locked_pixels) t->CopyFrom(source, 0, 0);
        break;
    case 2: t->ReleaseDeviceTexture(0); break;
    case 3: t->ReadMipmapInfo(); break;
    case 4: {
        const KVR_Colour c = Colour(in);
        t->SetColourKey(in.Bit() ? &c : nullptr);
        t->ApplyColourKeyToHead(0);
        break;
    }
    case 5: t->EnsureDeviceTexture(0); break;
    default: {
        const std::string bmp = "shot.bmp";
        t->SaveBMP(bmp.c_str());
        break;
    }
    }
}

}  // namespace kvr_sequence
