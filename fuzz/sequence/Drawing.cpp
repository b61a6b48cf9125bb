// Frames on both devices, the devices themselves and the textures they keep.
#include "Session.h"

namespace kvr_sequence {

// Folds each pixel in with an xor and then a multiply, in the manner of FNV-1a but over whole
// 32-bit values instead of bytes. The order of the pixels matters, and an empty vector gives the
// start value unchanged.
u64 Session::Hash(const std::vector<u32>& pixels)
{
    u64 h = 1469598103934665603ull;
    for (u32 p : pixels) {
        h ^= p;
        // Unsigned arithmetic wraps at 64 bits, which the mixing relies on.
        h *= 1099511628211ull;
    }
    return h;
}

void Session::Frame(Input& in)
{
    // The second head now and then, while it has a device.
    const i32 head = m_engine->m_devices[1] && in.Bit() ? 1 : 0;
    KVR_Device* d = m_engine->SelectDevice(head);
    // There may be no device at all, since SwitchDevice can destroy head 0's; the frame is then
    // skipped and no picture is counted.
    if (!d) return;
    // A face of no area, which the decoder's meshes and welds make, is reported (once per
    // group) when the depth sorter's keys are made: the caller's mistake, asserted.
    Misuse misuse(DegenerateFaces() ? "Source\\KVR_VertexLightingGroup" : nullptr);
    // A sprite made without a texture, drawn in 3D (itself, a copy, a sprite node's or a
    // particle's), is the caller's mistake, asserted; one whose texture went is quiet.
    Misuse textureless(AnyNeverTextured() ? "Source\\KVR_SpriteDraw" : nullptr);
    // The camera may be null. The parts below that dereference it test it first, while the
    // instances are handed it as it is.
    KVR_Camera* camera = m_engine->m_camera;
    Act("frame on the %s device, camera e%d", d->GetDeviceType() == 1 ? "DirectX 7" : "software", IdOf(camera));
    UnsettleRasterState();
    // Pairs with CheckSoftwareFrame below: all the drawing of the frame has to lie between the
    // two.
    GuardSoftwareFrame(d);
    const KVR_ScreenRect all{0.0f, 0.0f, d->m_width, d->m_height};
    // Starts the frame from black over the whole head, so the count of non-black pixels that
    // Picture traces is about what this frame drew.
    d->DrawRectangle(&all, &KVR_Colour::Black);
    d->ClearZBuffer(&all);
    d->BeginScene(camera);
    // Each bit switches one part of the frame on by itself. A value of 5 (1 + 4), for example,
    // draws a database element and the sprite copies; bits 2 and 4 have no effect without a
    // camera.
    const u8 parts = in.Byte();
    // Lights are added before the first Render call, so that the instances are drawn with them.
    // Each live light has its own bit, so a frame may have none.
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
            // One of five ways to draw for each sprite: as a billboard, at a whole-pixel screen
            // position, as a beam between two points, as a free quad in 3D, or with a given size
            // on screen.
            switch (in.Below(5)) {
            case 0: s->DrawBillboard(*camera, Vector3(in.Range(-8, 8), in.Range(-6, 6), in.Range(5, 40)), 1.5f); break;
            case 1: s->Draw(static_cast<int>(in.Below(640)), static_cast<int>(in.Below(480)), in.Range(0, 1)); break;
            case 2: s->DrawBeam(Vector3(in.Range(-8, 8), -5, 10), Vector3(in.Range(-8, 8), 5, 30), 1.0f, 2.0f); break;
            case 3: {
                // Three corners lie at depth 15 and only this one varies, so with any other value
                // than 15 the quad is not flat.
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
    // The order counts from here on: the frame is finished, the scene ended, the cursor drawn over
    // it, and only then is the display refreshed, so the cursor is part of what is presented.
    d->FinishFrame(in.Bit());
    d->EndScene();
    if (parts & 128) d->DrawCursor();
    d->RefreshDisplay();
    CheckSoftwareFrame(d, "a frame");
    // Type 1 is the DirectX 7 device, as in the trace at the top; frames on the software device
    // are left out of this count.
    if (d->GetDeviceType() == 1) ++m_dx7_frames;
    // Has to follow RefreshDisplay, because it reads the picture presented last.
    Picture();
    // Back to head 0, so that the operations after this one do not go on drawing on the second
    // head.
    m_engine->SelectDevice(0);
}

// Takes the picture presented last, reduces it to one hash, and then records that hash, compares
// it with an earlier run's, or both, depending on which of m_pictures and m_compare is set.
void Session::Picture()
{
    // A frame that presented nothing (no device ready to) is no picture: what was presented last
    // may be of an earlier run.
    dx::PresentedPicture p = dx::LastPresented();
    if (p.count == m_presented) p = dx::PresentedPicture();
    // A blank picture has no count of its own, so the last count seen is kept; otherwise the old
    // picture would pass for a new one at the next call.
    m_presented = p.count ? p.count : m_presented;
    // The size goes in as well, with the width from bit 48 and the height from bit 32. An
    // all-black 640 x 480 picture and an all-black 480 x 640 one both have 307200 equal pixels and
    // would otherwise hash the same.
    const u64 h = Hash(p.pixels) ^ (static_cast<u64>(p.width) << 48) ^ (static_cast<u64>(p.height) << 32);
    // Frames that presented nothing take an index too, so index k means the same frame in both
    // runs being compared.
    const size_t k = m_picture_count++;
    if (Opt().trace) {
        // The mask drops the top byte, so a pixel that differs from black only there still counts
        // as black.
        const long drawn = std::count_if(p.pixels.begin(), p.pixels.end(), [](u32 px) { return (px & 0xFFFFFF) != 0; });
        Trace("//   picture %zu: %d x %d, %ld pixels not black, hash %016llx", k, p.width, p.height, drawn,
              static_cast<unsigned long long>(h));
    }
    if (m_pictures) m_pictures->push_back(h);
    if (m_compare) {
        // An index past the end of the recorded list means that this run has drawn more frames
        // than the one at a single raster thread.
        if (k >= m_compare->size()) Fail("frame %zu was not drawn at one raster thread", k);
        if ((*m_compare)[k] != h)
            Fail("frame %zu is not the same at one raster thread and %d (%d x %d)", k, m_threads, p.width, p.height);
    }
}

// Makes head 0's device anew as either type, destroys it, or keeps it and evicts its textures.
// After a destruction there may be no device until another is made, which is why the drawing
// operations test for null.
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
    // Looks at every face of every group and stops at the first whose centre has a z that is not a
    // number. A mesh without a group array is passed over by the loop's own condition.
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
    // The sprite may be none; the call is made all the same, so setting an empty cursor is covered
    // too.
    Act("device->SetCursor(e%d);", IdOf(s));
    GuardSoftwareFrame(d);
    d->SetCursor(s, in.Bit());
    d->SetCursorPosition(static_cast<i32>(in.Below(200)), static_cast<i32>(in.Below(200)));
    if (in.Bit()) d->DrawCursor();
    CheckSoftwareFrame(d, "the cursor");
}

// Locks a level of a texture, whole or in part, writes and reads texels through the lock, and for
// a part checks that the lock's origin is the right place: the part's first texel must be the
// texel at the part's corner when the whole level is locked afterwards.
void Session::LockTexture(Input& in)
{
    KVR_Texture* t = Pick<KVR_Texture>(in);
    if (!t || t->m_locked_pixels) return;
    KVR_DeviceTexture* dt = t->GetDeviceTexture(0);
    if (!dt) return;
    // The level count may be 0, but level 0 is tried in any case, and the argument to Below stays
    // above zero.
    const i32 levels = std::max(1, t->m_device_levels[0]);
    const i32 level = static_cast<i32>(in.Below(static_cast<size_t>(levels)));
    const i32 w = t->m_device_width[0] >> level, h = t->m_device_height[0] >> level;
    // A narrow side runs out before the last level: 64 x 16 at level 5 would be 2 x 0, which
    // leaves nothing to lock.
    if (w < 1 || h < 1) return;
    // Only the devices' own textures lock parts; the software device asserts the area.
    const bool memory = dynamic_cast<KVR_MemoryDeviceTexture*>(dt) != nullptr;
    const bool part = !memory && in.Bit();
    dx::RECT area{static_cast<i32>(in.Below(static_cast<size_t>(w))),
                  static_cast<i32>(in.Below(static_cast<size_t>(h))), 0, 0};
    // The right edge is exclusive and at least one texel past the left. With w = 8 and left = 5,
    // Below(3) gives 0 to 2 and the right edge is 6 to 8, so the area is never empty and never
    // leaves the level.
    area.right = area.left + 1 + static_cast<i32>(in.Below(static_cast<size_t>(w - area.left)));
    area.bottom = area.top + 1 + static_cast<i32>(in.Below(static_cast<size_t>(h - area.top)));
    Act("e%d->Lock(0, &pitch, %s{%d,%d,%d,%d}, %d);", IdOf(t), part ? "" : "NULL ", area.left, area.top, area.right,
        area.bottom, level);
    u32 pitch = 0;
    u8* p = nullptr;
    {
        // The scope ends right after Lock, so an assertion is expected from that call alone and
        // not from the texel access below.
        Misuse misuse(part && dynamic_cast<KVR_TextureSoftware*>(dt) ? "Source\\KVR_TextureSoftware" : nullptr);
        p = t->Lock(0, &pitch, part ? &area : nullptr, level);
    }
    if (!p) return;
    const u8 argb[4] = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
    // Texel positions count from the corner of what is locked, so for a part they are limited by
    // the part's size and not the level's.
    const i32 pw = part ? area.right - area.left : w, ph = part ? area.bottom - area.top : h;
    const i32 x = static_cast<i32>(in.Below(static_cast<size_t>(pw))),
              y = static_cast<i32>(in.Below(static_cast<size_t>(ph)));
    t->SetPixel(0, x, y, argb);
    u8 back[4];
    t->GetPixel(0, x, y, back);
    u8 corner[4] = {};
    // Read after SetPixel, which may have hit (0, 0) itself; read earlier, the value could differ
    // from what the second lock finds.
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
    // Both sides are powers of two from 1 to 64, chosen separately, so long narrow shapes such as
    // 64 x 1 come up.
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
    // Leaves the texture without an image on head 0 until something makes one again, such as the
    // EnsureDeviceTexture case; LockTexture tests for that.
    case 2: t->ReleaseDeviceTexture(0); break;
    case 3: t->ReadMipmapInfo(); break;
    case 4: {
        const KVR_Colour c = Colour(in);
        // The key is only stored on the texture by the first call; the second brings head 0 in
        // line with it, so it has to come after.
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

// The device's own 2D calls inside a scene, as a program's interface drawing makes them:
// rectangles filled and cleared, text, screen-space triangles, polygons and lines, sprites,
// back-buffer reads and copies, and render states. Positions keep to the screen, with a
// little past its edges now and then.
void Session::Draw2D(Input& in)
{
    const i32 head = m_engine->m_devices[1] && in.Bit() ? 1 : 0;
    KVR_Device* d = m_engine->SelectDevice(head);
    if (!d || !d->IsReady()) {
        // SelectDevice has already changed the current head, so head 0 is chosen again before
        // leaving.
        m_engine->SelectDevice(0);
        return;
    }
    const f32 w = d->m_width, h = d->m_height;
    const int calls = static_cast<int>(in.Below(6)) + 1;
    Act("2D drawing on head %d: %d calls", head, calls);
    UnsettleRasterState();
    GuardSoftwareFrame(d);
    d->BeginScene(m_engine->m_camera);
    for (int c = 0; c < calls; ++c) {
        const u8 what = in.Byte() % 12;
        const KVR_Colour colour = Colour(in);
        const f32 x = in.Range(-8.0f, w), y = in.Range(-8.0f, h);
        // The size is limited so that the far edge ends at most 16 past the screen. On a width of
        // 640, x = -8 allows up to 664 and x = 640 allows up to 16.
        const KVR_ScreenRect rect{x, y, in.Range(0.0f, w + 16.0f - x), in.Range(0.0f, h + 16.0f - y)};
        Trace("//   2D call %u", what);
        // What is drawn past the image's top or bottom the rasterizers may clip in the guard rows.
        m_guard_rows_drawn = m_guard_rows_drawn || rect.y < 0.0f || rect.y + rect.height > h || what == 9;
        switch (what) {
        case 0: d->FillRectangle(&rect, in.Range(0, 1), &colour, Pick<KVR_TextureMaterial>(in, true)); break;
        case 1: d->DrawRectangle(&rect, &colour); break;
        case 2: {
            static const char* const kTexts[] = {"", "A", "Kavorin 123", "a long line of interface text past the edge"};
            const KVR_Colour back = Colour(in);
            d->DrawText(kTexts[in.Below(4)], static_cast<i32>(x), static_cast<i32>(y), &colour,
                        in.Bit() ? &back : nullptr);
            break;
        }
        case 3:
        case 4: {
            // A convex polygon: points around an ellipse, in order; inside the screen, or now and
            // then past its edges, which the rasterizers clip.
            const u32 n = what == 3 ? 3 : 3 + static_cast<u32>(in.Below(14));
            // Room for the largest polygon: 3 + Below(14) gives at most 16 points.
            KVR_TLVertex v[16];
            const bool past = in.Byte() % 4 == 0;
            m_guard_rows_drawn = m_guard_rows_drawn || past;
            const f32 cx = in.Range(0, w), cy = in.Range(0, h);
            // Inside the screen, the radius stops at the nearer edge: with w = 640 and cx = 100 it
            // is at most 100, so the shape spans 0 to 200.
            const f32 rx = past ? in.Range(0, w / 2) : in.Range(0, std::min(cx, w - cx));
            const f32 ry = past ? in.Range(0, h / 2) : in.Range(0, std::min(cy, h - cy));
            const f32 turn = in.Range(0, 6.28f), z = in.Range(0, 1);
            const u32 pixel = d->ColourToPixel(&colour);
            for (u32 k = 0; k < n; ++k) {
                // Equal steps of a full turn keep the points in order around the ellipse, which
                // makes the polygon convex. Four points lie a quarter turn apart.
                const f32 a = turn + 6.2831853f * static_cast<f32>(k) / static_cast<f32>(n);
                v[k] = KVR_TLVertex{cx + rx * std::cos(a), cy + ry * std::sin(a), z, 1.0f, pixel,
                                    in.Range(0, 1),        in.Range(0, 1)};
            }
            d->SetTexture(in.Bit() ? Pick<KVR_Texture>(in, true) : nullptr);
            if (what == 3)
                d->DrawTriangle(v);
            else
                d->DrawPolygon(v, n);
            // Unbinds the texture so that it does not carry over to the calls after this one.
            d->SetTexture(nullptr);
            break;
        }
        case 5: {
            // Nine is the most a polyline gets, 2 + 7 vertices.
            KVR_LineVertex v[9];
            // The software device draws one segment per call (it asserts two vertices).
            const u32 n = d->GetDeviceType() == KVR_DEVICE_SOFTWARE ? 2 : 2 + static_cast<u32>(in.Below(8));
            for (u32 k = 0; k < n; ++k) v[k] = KVR_LineVertex{in.Range(0, w - 1), in.Range(0, h - 1), 0.5f, 1.0f};
            d->DrawPolyline(v, &colour, n);
            break;
        }
        case 6:
            // Below(w + 2) - 1 runs from -1 to w, so reads go one pixel past each edge as well.
            d->GetPixel(static_cast<i32>(in.Below(static_cast<size_t>(w) + 2)) - 1,
                        static_cast<i32>(in.Below(static_cast<size_t>(h) + 2)) - 1);
            break;
        case 7:
            // Only a texture with an image on this head is blitted (the device asserts one).
            if (KVR_Texture* t = Pick<KVR_Texture>(in); t && !t->m_locked_pixels && t->GetDeviceTexture(head)) {
                if (in.Bit())
                    d->CopyBackBufferToTexture(t, &rect);
                else
                    d->BlitToPrimary(t, &rect);
            }
            break;
        case 8: {
            // The states set here stay in force for the remaining calls of the loop, so later
            // shapes are drawn with odd combinations of them; ResetRenderStates undoes that after
            // the loop.
            static const i32 kBlends[] = {KVR_BLEND_ZERO, KVR_BLEND_ONE, KVR_BLEND_SRCALPHA, KVR_BLEND_INVSRCALPHA};
            d->SetBlendMode(kBlends[in.Below(4)], kBlends[in.Below(4)], in.Bit());
            d->SetColourKeyEnable(in.Bit());
            d->SetTextureFilter(in.Bit() ? KVR_FILTER_POINT : KVR_FILTER_LINEAR);
            d->SetMipFilter(static_cast<i32>(1 + in.Below(3)));
            d->SetFillMode(static_cast<i32>(in.Below(3)));
            d->SetSpecularEnable(in.Bit());
            d->SetZWriteEnable(in.Bit());
            break;
        }
        case 9:
            // Sprites without a texture are left out here, so unlike Frame this needs no Misuse
            // for them.
            if (KVR_Sprite* s = Pick<KVR_Sprite>(in); s && s->m_texture) {
                const Vector3 at(x, y, in.Range(0, 1));
                const Vector2 size(in.Range(0, 200), in.Range(0, 200));
                const Vector2 origin(in.Range(0, 1), in.Range(0, 1)), extent(in.Range(0, 1), in.Range(0, 1));
                d->DrawSprite(s, &at, &size, &origin, &extent);
            }
            break;
        case 10: d->SetGamma(in.Range(0, 2)); break;
        default: d->ClearZBuffer(&rect); break;
        }
    }
    d->ResetRenderStates();
    d->EndScene();
    d->RefreshDisplay();
    CheckSoftwareFrame(d, "2D drawing");
    if (d->GetDeviceType() == 1) ++m_dx7_frames;
    Picture();
    m_engine->SelectDevice(0);
}

}  // namespace kvr_sequence
