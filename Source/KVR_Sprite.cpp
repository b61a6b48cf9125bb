// Sprites: the record and its animations (drawing is in KVR_SpriteDraw.cpp).
#include "KVR_Sprite.h"

#include <cstddef>

#include "KVR_AnimationChannel.h"
#include "KVR_Camera.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"
#include "KVR_Texture.h"
#include "KVR_TextureMaterial.h"

// Keeps what a sprite needs between draws: its place in the database's sprite list, its material,
// its texture and its animation channels. Drawing first calls UpdateAnimations, where the channels
// act on the sprite, and then GetTexture, which has a texture of unknown size made ready. The
// texture offset here is one global for all sprites, so it has to be read before another sprite is
// updated.
Vector2 g_sprite_texture_offset{0.0f, 0.0f};

void KVR_Sprite::SetScreenScale(const Vector2& scale) { g_sprite_screen_scale = scale; }
void KVR_Sprite::SetScreenOffset(const Vector2& offset) { g_sprite_screen_offset = offset; }

// ---------------------------------------------------------------------------------------
// The record

KVR_Sprite::KVR_Sprite(KVR_Database* db, const char* name) : KVR_DatabaseElement(db, name)
{
    // The default material comes from the global database, whichever database the sprite itself
    // joins.
    KVR_Database* global = GlobalDatabase();
    if (global) m_texture_material = global->Find<KVR_TextureMaterial>("default", KVR_LIST_TEXTURE_MATERIALS);
    Link(db, KVR_LIST_SPRITES);
}

KVR_Sprite::~KVR_Sprite()
{
    KVR_ASSERT(m_database != nullptr);
    Unlink();
    m_animations.clear();
}

// Remembers that the texture was taken away by a deletion, so that SubmitQuad's assertion can tell
// this from a sprite that never got one.
void KVR_Sprite::LetGoOf(const KVR_Going& going) noexcept
{
    if (going.Takes(m_texture.get())) m_texture_deleted = true;
}

std::size_t KVR_Sprite::TextureWidthField()
{
    // The sprite is polymorphic, so offsetof is only conditionally supported; g++ gives the
    // plain member offset for a class without virtual bases.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(KVR_Sprite, m_texture_size) + offsetof(Vector2, x);
#pragma GCC diagnostic pop
}

// If the name isn't found, the sprite keeps the material it had.
void KVR_Sprite::SetTextureMaterial(const char* name)
{
    KVR_Database* global = GlobalDatabase();
    KVR_TextureMaterial* found = global ? global->Find<KVR_TextureMaterial>(name, KVR_LIST_TEXTURE_MATERIALS) : nullptr;
    KVR_ASSERT(found != nullptr);
    if (found) m_texture_material = found;
}

// Channels are evaluated in the order they were added, so a later one can overwrite what an
// earlier one set.
void KVR_Sprite::AddAnimation(KVR_AnimationChannel* channel)
{
    if (channel) m_animations.push_back(channel);
}

KVR_AnimationChannel* KVR_Sprite::GetFirstAnimation() { return m_animations.empty() ? nullptr : m_animations.front(); }

void KVR_Sprite::SetAnimationDuration(float duration)
{
    for (KVR_AnimationChannel* c : m_animations) c->m_duration = duration;
}

void KVR_Sprite::UpdateAnimations()
{
    if (m_flags & KVR_SPRITE_NO_ANIMATION) return;
    // Without this reset, an offset left by the sprite updated before would shift this one's
    // texture.
    g_sprite_texture_offset = Vector2(0.0f, 0.0f);
    for (KVR_AnimationChannel* c : m_animations) c->Evaluate(this);
}

// Channels with too few keys keep their current one: with k = 5, a channel of 8 keys moves and a
// channel of 4 doesn't.
void KVR_Sprite::SetFrame(int k)
{
    for (KVR_AnimationChannel* c : m_animations) {
        // Keys beyond a channel's count would be read past its values.
        if (k < 0 || k >= c->m_key_count) continue;
        c->m_current_key = k;
        c->ApplyCurrentKey(this);
    }
}

// A negative width or height triggers the call that prepares the texture. The result can still be
// null or without a usable size, which is why the drawing code checks both again.
KVR_Texture* KVR_Sprite::GetTexture()
{
    if (m_texture && (m_texture->m_width < 0 || m_texture->m_height < 0))
        m_texture->EnsureDeviceTexture(g_graphics_engine ? g_graphics_engine->m_current_head : 0);
    return m_texture;
}
