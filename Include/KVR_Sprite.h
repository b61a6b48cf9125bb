// Sprites: named rectangles of a texture with a colour, a texture material and animation
// channels, drawn on the 640 x 480 virtual screen or as textured quads in 3D; and sprite
// instances, which forward to their sprite.
#pragma once

#include <cstddef>
#include <list>

#include "KVR_Colour.h"
#include "KVR_Database.h"
#include "KVR_TLVertex.h"
#include "KVR_Types.h"
#include "Matrix44.h"
#include "Vector2.h"
#include "Vector3.h"

class KVR_AnimationChannel;
class KVR_Camera;
class KVR_Texture;
class KVR_TextureMaterial;

// Values of KVR_Sprite::m_flags. Alignment applies to screen-space drawing only; centring
// wins over right or bottom alignment.
enum : u32 {
    KVR_SPRITE_CENTRE_X = 1,
    KVR_SPRITE_CENTRE_Y = 2,
    KVR_SPRITE_ALIGN_RIGHT = 4,
    KVR_SPRITE_ALIGN_BOTTOM = 8,
    KVR_SPRITE_NO_ANIMATION = 16,  // UpdateAnimations does nothing
};

// Added to every sprite's texture origin when it is drawn: reset by each sprite before its
// animations run, written by "offset" animations.
extern Vector2 g_sprite_texture_offset;

// The most corners a sprite polygon may have (what a device's DrawPolygon accepts).
constexpr int KVR_SPRITE_MAX_POLYGON = 16;

// A sprite's texture and texture material, which may be elements of other databases, become
// NULL when deleted, and its animation channels leave it.
class KVR_Sprite : public KVR_DatabaseElement, public KVR_Holder {
public:
    KVR_RefList<KVR_AnimationChannel> m_animations;  // evaluated on the sprite; not owned
    KVR_Colour m_colour = KVR_Colour::White;
    Vector2 m_origin{0.0f, 0.0f};          // hotspot, virtual-screen units (the mouse cursor)
    Vector2 m_texture_origin{0.0f, 0.0f};  // top left of the rectangle, texture coordinates
    Vector2 m_texture_size{1.0f, 1.0f};    // each at most 1
    u32 m_flags = 0;
    KVR_Ref<KVR_TextureMaterial> m_texture_material;  // "Global"'s "default" after construction
    KVR_Ref<KVR_Texture> m_texture{*this};            // not owned

    // A NULL db means the engine's "Global" database; links at the front of list 0.
    KVR_Sprite(KVR_Database* db, const char* name);
    ~KVR_Sprite() override;

    int GetType() override { return KVR_ELEMENT_SPRITE; }

    // The newest texture material of that name in "Global"; an unknown name is asserted
    // and leaves the material as it was.
    void SetTextureMaterial(const char* name);
    void SetColour(const KVR_Colour& colour) { m_colour = colour; }
    void AddAnimation(KVR_AnimationChannel* channel);
    void ClearAnimations() { m_animations.clear(); }
    KVR_AnimationChannel* GetFirstAnimation();
    void SetAnimationDuration(float duration);
    // Unless KVR_SPRITE_NO_ANIMATION is set: the shared texture offset := (0, 0), then
    // every channel evaluated on the sprite. The caller sets the animation clock.
    void UpdateAnimations();
    // Every channel set to key k and applied.
    void SetFrame(int k);
    // The texture, its device texture made for the current head first while its size is
    // still unknown.
    KVR_Texture* GetTexture();

    // Notes that its texture was deleted: it then draws without one quietly.
    void LetGoOf(const KVR_Going& going) noexcept override;

    // --- screen space: positions and sizes in virtual-screen units (640 x 480) ---
    // The whole rectangle at its natural size (its texel count on the device).
    void Draw(int x, int y, float z);
    // The part of the rectangle from its origin spanning the fractions, into w x h.
    void DrawStretched(float x, float y, float w, float h, float uFraction, float vFraction, float z);
    // The whole rectangle into w x h at (position x, y), depth position z.
    void DrawSized(const Vector3& position, float w, float h);
    // An n-cornered polygon whose points are fractions of both the w x h destination and
    // the texture rectangle. Fewer than 3 or more than 16 corners draw nothing.
    void DrawPolygon(int x, int y, int w, int h, int n, const Vector2* points, float z);

    // --- 3D: a sprite without a texture draws nothing, asserted unless it was deleted ---
    void DrawBillboard(const KVR_Camera& camera, const Vector3& position, const Vector2& halfSize);
    void DrawBillboard(const KVR_Camera& camera, const Vector3& position, float halfSize);
    // A quad along a-b turned towards the current camera; nothing when the camera looks
    // along the segment.
    void DrawBeam(const Vector3& a, const Vector3& b, float widthAtA, float widthAtB);
    void DrawQuad3D(const KVR_Camera& camera, const Vector3 corners[4]);
    // The common quad emitter: corners through matrix into clip space, clipped, projected
    // onto the current camera's viewport, then depth-sorted or drawn as the device asks.
    void SubmitQuad(const Matrix44& matrix, const Vector3 corners[4], float sortDepth);

    // The virtual screen (g_sprite_screen_scale and g_sprite_screen_offset of the camera,
    // which the camera's SetViewport sets).
    static void SetScreenScale(const Vector2& scale);
    static void SetScreenOffset(const Vector2& offset);

    // Byte offset of the texture width in a sprite, the field "width" animations write.
    static std::size_t TextureWidthField();

private:
    bool m_texture_deleted = false;
    // The screen-space path shared by Draw, DrawStretched and DrawSized.
    // naturalSize: w and h from the texture's size in texels instead.
    void DrawScreen(float x, float y, float w, float h, float uFraction, float vFraction, float z, bool naturalSize);
};

// A sprite instance's sprite becomes NULL when deleted.
class KVR_SpriteInstance {
public:
    KVR_Ref<KVR_Sprite> m_sprite;  // not owned
    f32 m_time = 0.0f;

    KVR_SpriteInstance() = default;
    explicit KVR_SpriteInstance(KVR_Sprite* sprite) : m_sprite(sprite) {}
    KVR_SpriteInstance(const KVR_SpriteInstance&) = default;
    KVR_SpriteInstance& operator=(const KVR_SpriteInstance&) = default;
    virtual ~KVR_SpriteInstance() = default;

    virtual void AddTime(float dt) { m_time += dt; }

    // Each asserts that the instance has a sprite, then forwards to it.
    void Draw(int x, int y, float z);
    void DrawPolygon(int x, int y, int w, int h, int n, const Vector2* points, float z);
    void DrawStretched(float x, float y, float w, float h, float uFraction, float vFraction);
    void DrawBillboard(const KVR_Camera& camera, const Vector3& position, const Vector2& halfSize);
    void DrawBillboard(const KVR_Camera& camera, const Vector3& position, float halfSize);
    void DrawQuad3D(const KVR_Camera& camera, const Vector3 corners[4]);
#ifdef KVR_EXPORTER
    void DrawAtPoint(float x, float y, float w, float h, float z);
#endif

private:
    bool HasSprite() const;
};
