// Sprite tables: keyword dispatch, sprite and sprite-node lines, emitter and animation blocks.
#include "KVR_SpriteTable.h"

#include <strings.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "KVR_AnimationChannel.h"
#include "KVR_Database.h"
#include "KVR_Device.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_ParticleEmitter.h"
#include "KVR_Report.h"
#include "KVR_Sprite.h"
#include "KVR_SpriteNode.h"
#include "KVR_Texture.h"

namespace {

// Turns the text lines of a sprite table into sprites, sprite node definitions, particle emitters
// and animation channels, each created with m_database. ParseLine looks at the first token of a
// line: a setting changes members that later lines use, an animation or emitter keyword starts a
// block that reads its own further lines, and a line with no known keyword is a sprite. The order
// of the file therefore matters: scales, skip colour and material apply to what follows them, and
// names are looked up at once, so an animation must precede its users, a sprite its nodes and a
// node definition its emitters. Broken animation blocks are stepped over, so that ParseLine
// resumes at the next entry. Keywords match without regard to case.
bool Prefix(const char* token, const char* keyword, size_t n) { return strncasecmp(token, keyword, n) == 0; }
bool Same(const char* token, const char* keyword) { return strcasecmp(token, keyword) == 0; }

// The texel offset of head 0's device, subtracted (scaled) from texture origins.
f32 TexelOffset()
{
    // Without an engine or a first device the offset is zero, so tables can be parsed before any
    // graphics exist.
    const KVR_Device* device = g_graphics_engine ? g_graphics_engine->m_devices[0] : nullptr;
    return device ? device->m_texel_offset : 0.0f;
}

// Byte offsets of the members that "draw" and "colour" animations write in a definition.
std::size_t DefinitionDrawField()
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(KVR_SpriteNodeData, m_draw);
#pragma GCC diagnostic pop
}

std::size_t DefinitionColourField()
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(KVR_SpriteNodeData, m_colour);
#pragma GCC diagnostic pop
}

// Chosen by the "type" line and used only to pick the emitter class at the end of ParseEmitter.
enum EmitterType {
    EMITTER_SPRAY,
    EMITTER_CLOUD,
    EMITTER_BEAM,
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction

KVR_SpriteTableParser::KVR_SpriteTableParser() { SetDefaults(); }

KVR_SpriteTableParser::KVR_SpriteTableParser(KVR_ParserMessageCallback callback) : KVR_TextFileParser(callback)
{
    SetDefaults();
}

// Shared by both constructors, so that a parser has the same folder and header whether or not it
// is given a callback.
void KVR_SpriteTableParser::SetDefaults()
{
    m_folder = "Sprites";
    m_header = "sprite_table";
}

// Only the message callback is carried over. Scales, skip colour and texture material are not, so
// settings read from one table do not leak into a clone. The caller receives a raw pointer from
// new.
KVR_TextFileParser* KVR_SpriteTableParser::Clone()
{
    auto* clone = new KVR_SpriteTableParser();
    clone->m_message_callback = m_message_callback;
    return clone;
}

// ---------------------------------------------------------------------------------------
// Lines

bool KVR_SpriteTableParser::StartsEntry(const char* token)
{
    // Only these three keywords can be recognised as the start of something new. A sprite line
    // begins with a free name and looks no different from a key line, which is why the skipping
    // methods also need a count of key lines.
    return Prefix(token, "@animation", 10) || Prefix(token, "@sprite_node", 12) || Prefix(token, "@emitter", 8);
}

// The argument is only tested for being empty; the text itself is taken through NextToken and the
// shared cursor.
void KVR_SpriteTableParser::ParseLine(char* line)
{
    if (!line || *line == '\0' || *line == '\n') return;
    const char* token = NextToken();
    if (*token == '\0') return;  // a line of blanks

    if (Prefix(token, "@animation", 10)) {
        ParseAnimation();
    } else if (Prefix(token, "@sprite_node", 12)) {
        ParseSpriteNode();
    } else if (Prefix(token, "@emitter", 8)) {
        ParseEmitter();
    } else if (Prefix(token, "@referenceWidth", 15)) {
        NextReferenceScale(m_x_scale, "@referenceWidth");
    } else if (Prefix(token, "@referenceHeight", 16)) {
        NextReferenceScale(m_y_scale, "@referenceHeight");
    } else if (Prefix(token, "@reference", 10)) {
        // Must be tested after the two longer keywords, since "@reference" is a prefix of both and
        // would otherwise catch "@referenceWidth" and set both axes. The y scale follows only when
        // the number was accepted, so a bad line leaves both scales as they were.
        if (NextReferenceScale(m_x_scale, "@reference")) m_y_scale = m_x_scale;
    } else if (Prefix(token, "@tmaterial", 6)) {
        // snprintf cuts a long name to the array and still terminates it. The name is given to
        // each sprite read after this line, until another such line replaces it.
        std::snprintf(m_texture_material, sizeof m_texture_material, "%s", NextToken());
    } else if (Prefix(token, "@skip", 5)) {
        // The setting is the next token, however many blanks come before it.
        const char* value = NextToken();
        if (Prefix(value, "off", 3)) {
            m_skip = false;
        } else {
            // The token just read is the start of the colour, so it is put back for NextColour to
            // read from its beginning.
            RewindToken();
            m_skip = true;
            m_skip_colour = NextColour();
        }
    } else {
        // The token is already the sprite's name; it is put back because ParseSprite reads the
        // whole line itself.
        RewindToken();
        ParseSprite();
    }
}

// Turns a texture size in texels into the factor that maps texel positions to the 0 to 1 range:
// 256 gives 1/256, so a later x of 64 becomes 0.25. A refused number leaves scale untouched and
// returns false.
bool KVR_SpriteTableParser::NextReferenceScale(f32& scale, const char* what)
{
    const int n = NextInt();
    if (n <= 0) {
        // No texels at all would scale every rectangle after it to infinity, fewer than
        // none would mirror them.
        ReportWarning("%s: Line %d: %s '%s' is not a reference size; ignored", m_path, m_line_number, what, m_token);
        return false;
    }
    scale = 1.0f / static_cast<f32>(n);
    return true;
}

// Reads name, texture, x, y, width and height in texels, then options in any order up to the end
// of the line. The texture is fetched only after the options, because "@cursor" changes the flags
// it is requested with.
void KVR_SpriteTableParser::ParseSprite()
{
    // Every name is copied at once: the next token overwrites the token buffer.
    const std::string name = NextToken();
    KVR_Sprite* sprite = new KVR_Sprite(m_database, name.c_str());
    const std::string textureName = NextToken();
    // Each number is read in a statement of its own: as arguments of one call they could be
    // evaluated in any order, and x and y could change places.
    const int x = NextInt();
    const int y = NextInt();
    const int w = NextInt();
    const int h = NextInt();
    sprite->m_texture_origin = Vector2(static_cast<f32>(x) * m_x_scale, static_cast<f32>(y) * m_y_scale);
    sprite->m_texture_size = Vector2(static_cast<f32>(w) * m_x_scale, static_cast<f32>(h) * m_y_scale);
    // A rectangle may not be larger than the reference size: a width of 300 against a reference of
    // 256 gives about 1.17 and trips the assertion.
    KVR_ASSERT(sprite->m_texture_size.x <= 1.0f);
    KVR_ASSERT(sprite->m_texture_size.y <= 1.0f);
    sprite->SetTextureMaterial(m_texture_material);

    u32 flags = 0;
    for (;;) {
        const char* option = NextToken();
        // An empty token alone does not end the options; the cursor must also have reached the end
        // of the line.
        if (*option == '\0' && (!m_cursor || *m_cursor == '\0')) break;
        if (Same(option, "@cursor")) {
            KVR_ASSERT(m_skip);
            flags = KVR_TEXTURE_DEVICE_FORMAT | KVR_TEXTURE_SYSTEM_MEMORY | KVR_TEXTURE_SCREEN_RELATIVE;
        } else if (Prefix(option, "@anim", 5)) {
            const std::string animation = NextToken();
            // The channel must already be in the database, so its "@animation" block has to come
            // earlier. An unknown or unsuitable one costs only a warning, and the sprite is made
            // without it.
            KVR_AnimationChannel* channel = m_database
                ? m_database->Find<KVR_AnimationChannel>(animation.c_str(), KVR_LIST_ANIMATION_CHANNELS)
                : nullptr;
            if (!channel)
                ReportWarning("%s: Sprite '%s' could not find animation '%s'", m_path, name.c_str(), animation.c_str());
            else if (!UsableOn(channel, true))
                ReportWarning("%s: Sprite '%s' cannot use animation '%s'", m_path, name.c_str(), animation.c_str());
            else
                sprite->AddAnimation(channel);
        } else if (Prefix(option, "@origin", 7)) {
            NextFiniteVector2(sprite->m_origin, "@origin");
        }
    }

    KVR_Database* global = g_graphics_engine ? g_graphics_engine->m_global_database.get() : nullptr;
    // An empty texture name skips the lookup and ends in the same warning as a texture that could
    // not be had.
    sprite->m_texture = textureName.empty() ? nullptr : KVR_Texture::FindOrCreate(global, textureName.c_str(), flags);
    KVR_Texture* texture = sprite->GetTexture();
    if (!texture) {
        ReportWarning("%s: Sprite '%s' missing texture '%s'", m_path, name.c_str(), textureName.c_str());
        return;
    }
    // Files that cannot be found leave the size unknown: the sprite is kept and draws
    // nothing until they can be read.
    if (texture->m_width < 0 || texture->m_height < 0)
        ReportWarning("%s: Sprite '%s' missing texture '%s'", m_path, name.c_str(), textureName.c_str());
    if (m_skip) texture->SetColourKey(&m_skip_colour);
    const f32 t = TexelOffset();
    // The shift is in texels and is scaled like the origin: with an offset of 0.5 and a reference
    // of 256, an x of 64 goes from 0.25 to about 0.248. The size is not shifted.
    sprite->m_texture_origin -= Vector2(t * m_x_scale, t * m_y_scale);
}

// Reads name, sprite, animation, size, colour and an optional "billboard". The animation position
// must be filled even when there is none, with the word "const", because the values after it are
// found by their order alone.
void KVR_SpriteTableParser::ParseSpriteNode()
{
    const std::string name = NextToken();
    const std::string spriteName = NextToken();
    const std::string animation = NextToken();
    KVR_SpriteNodeData* definition = new KVR_SpriteNodeData(m_database, name.c_str());
    if (m_database) definition->m_sprite = m_database->Find<KVR_Sprite>(spriteName.c_str(), KVR_LIST_SPRITES);
    if (!Same(animation.c_str(), "const")) {
        KVR_AnimationChannel* channel = m_database
            ? m_database->Find<KVR_AnimationChannel>(animation.c_str(), KVR_LIST_ANIMATION_CHANNELS)
            : nullptr;
        if (!channel)
            ReportWarning("%s: Could not find animation '%s'", m_path, animation.c_str());
        else if (!UsableOn(channel, false))
            ReportWarning("%s: Sprite node '%s' cannot use animation '%s'", m_path, name.c_str(), animation.c_str());
        else
            definition->AddAnimation(channel);
    }
    Vector2 size(0.0f, 0.0f);
    NextFiniteVector2(size, "the size");
    const KVR_Colour colour = NextColour();
    // Any other word, or none, makes the node a plain one.
    const bool billboard = Same(NextToken(), "billboard");
    definition->SetSize(size, billboard);
    definition->SetColour(colour);
}

// ---------------------------------------------------------------------------------------
// Emitter blocks

void KVR_SpriteTableParser::ParseEmitter()
{
    // The values are gathered in locals and the emitter is built only after "@end_emitter", so its
    // parameters may come in any order and a file that ends too early leaves no half-made emitter.
    const std::string name = NextToken();
    EmitterType type = EMITTER_SPRAY;
    KVR_SpriteNodeData* sprite = nullptr;
    KVR_Colour pixel = KVR_Colour::White;
    f32 expansionRate = 0.0f, firingPeriod = 0.0f, velocity = 0.0f, lifespan = 0.0f, cloudRadius = 0.0f;
    f32 spreadAngle = 0.0f;
    int particleCount = 0;
    bool failed = false;

    for (;;) {
        if (!ReadLine()) {
            ReportWarning("%s: End of file inside emitter '%s'; the emitter is not made", m_path, name.c_str());
            return;
        }
        // The copy keeps the keyword for the comparisons and messages below, while the value
        // readers reuse the token buffer.
        const std::string keyword = NextToken();
        const char* k = keyword.c_str();
        if (Same(k, "@end_emitter")) break;
        if (keyword.empty()) continue;
        if (Same(k, "type")) {
            const char* value = NextToken();
            if (Same(value, "spray"))
                type = EMITTER_SPRAY;
            else if (Same(value, "cloud"))
                type = EMITTER_CLOUD;
            else if (Same(value, "beam"))
                type = EMITTER_BEAM;
        } else if (Same(k, "sprite")) {
            const std::string spriteName = NextToken();
            sprite = m_database
                ? m_database->Find<KVR_SpriteNodeData>(spriteName.c_str(), KVR_LIST_SPRITE_NODE_DEFINITIONS)
                : nullptr;
            if (!sprite) {
                ReportWarning("%s: Couldn't find particle sprite node definition '%s'", m_path, spriteName.c_str());
                // Reading goes on to "@end_emitter" even so; returning here would leave the rest
                // of the block to be read as sprite lines. A later valid "sprite" line does not
                // clear the failure.
                failed = true;
            }
        } else if (Same(k, "pixel")) {
            pixel = NextColour();
        } else if (Same(k, "expansion_rate")) {
            NextFiniteFloat(expansionRate, k);
        } else if (Same(k, "firing_period")) {
            NextFiniteFloat(firingPeriod, k);
        } else if (Same(k, "velocity")) {
            NextFiniteFloat(velocity, k);
        } else if (Same(k, "lifespan")) {
            NextFiniteFloat(lifespan, k);
        } else if (Same(k, "cloud_radius")) {
            NextFiniteFloat(cloudRadius, k);
        } else if (Same(k, "particle_count")) {
            particleCount = NextInt();
            if (particleCount < 0 || particleCount > KVR_SPRITE_TABLE_MAX_PARTICLES) {
                // The count is bounded to the nearer limit: -5 becomes 0, and anything above the
                // maximum becomes the maximum.
                const int bounded = particleCount < 0 ? 0 : KVR_SPRITE_TABLE_MAX_PARTICLES;
                ReportWarning("%s: Particle count %d of emitter '%s' limited to %d", m_path, particleCount,
                              name.c_str(), bounded);
                particleCount = bounded;
            }
        } else if (Same(k, "spread_angle")) {
            f32 degrees = 0.0f;
            // Degrees to radians: 90 becomes 90 / 360 * 2 pi, about 1.571. A refused number keeps
            // the angle read before, or zero.
            if (NextFiniteFloat(degrees, k)) spreadAngle = degrees * (1.0f / 360.0f) * 3.14159265358979f * 2.0f;
        } else {
            ReportWarning("%s: Unknown particle emitter parameter '%s'", m_path, k);
        }
    }
    if (failed) return;

    KVR_ParticleEmitter* emitter = nullptr;
    // Each class takes its own subset of the values, and a value the chosen type has no use for is
    // dropped without a warning. The floats also differ in order: the cloud takes velocity before
    // expansion rate, the other two the reverse, and the compiler would not notice a swap.
    switch (type) {
    case EMITTER_SPRAY:
        emitter = new KVR_ParticleEmitter_Spray(m_database, nullptr, name.c_str(), sprite, spreadAngle, expansionRate,
                                                firingPeriod, velocity, lifespan, 1);
        break;
    case EMITTER_CLOUD:
        emitter = new KVR_ParticleEmitter_Cloud(m_database, nullptr, name.c_str(), sprite, spreadAngle, velocity,
                                                expansionRate, lifespan, particleCount, cloudRadius, 0);
        break;
    case EMITTER_BEAM:
        emitter = new KVR_ParticleEmitter_Beam(m_database, nullptr, name.c_str(), sprite, spreadAngle, expansionRate,
                                               firingPeriod, velocity);
        break;
    }
    emitter->m_colour = pixel;
}

// ---------------------------------------------------------------------------------------
// Animation blocks

void KVR_SpriteTableParser::ParseAnimation()
{
    // The block is a name on the keyword's line, then a line with destination, key count, duration
    // and interpolation, then option lines, "@keyframes" and one line per key.
    const std::string name = NextToken();
    if (!ReadLine()) {
        ReportWarning("%s: End of file in animation '%s' before its keyframes", m_path, name.c_str());
        return;
    }
    const std::string destination = NextToken();
    int count = NextInt();
    const f32 duration = static_cast<f32>(NextFloat());
    const std::string interpolation = NextToken();

    if (count < 2) {
        ReportWarning("%s: Invalid animation '%s' - must have at least two keyframes.", m_path, name.c_str());
        // The key lines are still in the file and must be stepped over, or ParseLine would make
        // sprites of them. A negative count is treated as no lines.
        SkipAnimation(count < 0 ? 0 : count);
        return;
    }
    if (!std::isfinite(duration)) {
        ReportNotFinite("the duration");
        SkipAnimation(count);
        return;
    }
    // Keeps the count the file gives, so that the key lines beyond the cap can be stepped over
    // after the others are read.
    const int written = count;
    if (count > KVR_SPRITE_TABLE_MAX_KEYS) {
        ReportWarning("%s: Animation '%s' has %d keyframes; only the first %d are read", m_path, name.c_str(), count,
                      KVR_SPRITE_TABLE_MAX_KEYS);
        count = KVR_SPRITE_TABLE_MAX_KEYS;
    }

    KVR_AnimationChannel* channel = nullptr;
    const char* d = destination.c_str();
    if (Same(d, "draw")) {
        channel = new AnimationChannel<bool>(m_database, name.c_str(), count);
        // This target is a member offset, not an address: one channel can serve many definitions,
        // each written at the same offset. "colour" and "width" work alike, the latter within a
        // sprite, while "offset" writes to one global vector.
        channel->m_target_field = DefinitionDrawField();
    } else if (Same(d, "colour")) {
        channel = new AnimationChannel<KVR_Colour>(m_database, name.c_str(), count);
        channel->m_target_field = DefinitionColourField();
    } else if (Same(d, "offset")) {
        channel = new AnimationChannel<Vector2>(m_database, name.c_str(), count);
        channel->SetTarget(&g_sprite_texture_offset, &g_sprite_texture_offset);
    } else if (Same(d, "width")) {
        channel = new AnimationChannel<float>(m_database, name.c_str(), count);
        channel->m_target_field = KVR_Sprite::TextureWidthField();
    } else {
        ReportWarning("%s: Invalid animation destination.", m_path);
        SkipAnimation(count);
        return;
    }

    if (Same(interpolation.c_str(), "step")) {
        channel->m_interpolation = KVR_INTERPOLATE_STEP;
    } else if (Same(interpolation.c_str(), "linear")) {
        channel->m_interpolation = KVR_INTERPOLATE_LINEAR;
    } else {
        ReportWarning("%s: Invalid animation interpolation method.", m_path);
        SkipAnimation(count);
        return;
    }
    // Has to be set before the keys are read: ParseKeyframes expects a time on each key line only
    // when the duration is above zero.
    channel->m_duration = duration;

    // Stays 0 without "@auto". Any other value means the keys are computed, so no key lines follow
    // "@keyframes", though that line itself is still needed to end the options.
    int layout = 0;  // 1 square, 2 row, 3 column
    Vector2 origin(0.0f, 0.0f);
    Vector2 size(0.0f, 0.0f);
    for (;;) {
        if (!ReadLine()) {
            ReportWarning("%s: End of file in animation '%s' before its keyframes", m_path, name.c_str());
            return;
        }
        const std::string option = NextToken();
        const char* o = option.c_str();
        if (Prefix(o, "@keyframes", 10)) break;
        if (StartsEntry(o)) {
            // The block is over without keyframes; what starts here is read as usual.
            ReportWarning("%s: Animation '%s' has no @keyframes line", m_path, name.c_str());
            // The line is handed back, so that ParseLine sees the new entry from its first token.
            UnreadLine();
            return;
        }
        if (Same(o, "@auto")) {
            const char* kind = NextToken();
            if (Same(kind, "square"))
                layout = 1;
            else if (Same(kind, "row"))
                layout = 2;
            else if (Same(kind, "column"))
                layout = 3;
            else {
                ReportWarning("%s: Unknown animation parameter.", m_path);
                // Zero key lines, because a block with "@auto" has none. SkipAnimation cannot find
                // that out here, as the "@auto" line has already been read.
                SkipAnimation(0);
                return;
            }
            if (!(channel->m_value_type & KVR_CHANNEL_VECTOR2)) {
                // The layout writes texture offsets; other channels hold other values.
                ReportWarning("%s: Animation '%s': @auto needs an offset animation", m_path, name.c_str());
                SkipAnimation(0);
                return;
            }
        } else if (Same(o, "@origin")) {
            NextFiniteVector2(origin, "@origin");
        } else if (Same(o, "@size")) {
            NextFiniteVector2(size, "@size");
        }
    }

    if (layout != 0) {
        // Origin and size are passed on as read. Unlike written keys they are not scaled by the
        // reference size nor shifted by the texel offset, so they must already be in texture
        // units.
        LayoutKeyframes(channel, count, layout, origin, size);
    } else if (!ParseKeyframes(channel, count)) {
        ReportWarning("%s: End of file among the keyframes of animation '%s'", m_path, name.c_str());
    } else {
        SkipKeyLines(written - count);  // the keys beyond the cap
    }
    channel->DropUniformTimes();
}

// Reads one line per key and returns false only when the file ends first; a bad time is repaired
// and reading goes on.
bool KVR_SpriteTableParser::ParseKeyframes(KVR_AnimationChannel* channel, int count)
{
    const f32 t = TexelOffset();
    f32 previous = 0.0f;
    for (int i = 0; i < count; ++i) {
        if (!ReadLine()) return false;
        f32 time = 0.0f;
        if (channel->m_duration > 0.0f) {
            const bool finite = NextFiniteFloat(time, "the key time");
            // A '+' directly after the number makes it a step from the key before: times written
            // 0, 0.5+ and 0.25+ become 0, 0.5 and 0.75. The sum is tested again, since two finite
            // numbers can still overflow to infinity.
            const bool relative = m_cursor && *m_cursor == '+';
            if (relative) ++m_cursor;  // the marker is not part of the value
            if (relative && finite) {
                time += previous;
                if (!std::isfinite(time)) ReportNotFinite("the key time");
            }
            // A time that is no number is refused: the key comes at the time of the one
            // before, so that the times still ascend.
            if (!std::isfinite(time) || !finite) time = previous;
        }
        previous = time;
        const u32 type = channel->m_value_type;
        if (type & KVR_CHANNEL_BOOL) {
            static_cast<AnimationChannel<bool>*>(channel)->SetKey(i, time, NextInt() != 0);
        } else if (type & KVR_CHANNEL_COLOUR) {
            static_cast<AnimationChannel<KVR_Colour>*>(channel)->SetKey(i, time, NextColour());
        } else if (type & KVR_CHANNEL_VECTOR2) {
            const int a = NextInt();
            const int b = NextInt();
            // The same conversion as a sprite's origin: with a reference of 256 and a texel offset
            // of 0.5, 64 gives 0.25 - 0.00195, about 0.248.
            static_cast<AnimationChannel<Vector2>*>(channel)->SetValue(
                i,
                Vector2(static_cast<f32>(a) * m_x_scale - t * m_x_scale,
                        static_cast<f32>(b) * m_y_scale - t * m_y_scale));
        } else if (type & KVR_CHANNEL_FLOAT) {
            // A width is a distance, so it is scaled but not shifted by the texel offset.
            static_cast<AnimationChannel<float>*>(channel)->SetValue(i, static_cast<f32>(NextInt()) * m_x_scale);
        }
    }
    return true;
}

void KVR_SpriteTableParser::LayoutKeyframes(KVR_AnimationChannel* channel, int count, int layout, const Vector2& origin,
                                            const Vector2& size)
{
    // The type test guards the cast below, and a positive count keeps the divisions by count and
    // by n from dividing by zero.
    if (!(channel->m_value_type & KVR_CHANNEL_VECTOR2) || count <= 0) return;
    auto* keys = static_cast<AnimationChannel<Vector2>*>(channel);
    f32 w = size.x;
    f32 h = size.y;
    if (layout == 1) {
        // The grid has as many columns as the whole part of the square root. 16 keys give n = 4
        // and cells of 0.25, so key 6 is row 1, column 2, at (0.5, 0.25) plus the origin. 10 keys
        // give 3 columns, and key 9 starts row 3.
        const int n = static_cast<int>(std::sqrt(static_cast<double>(count)));
        // A size of zero means it was not given, and is derived for each axis separately.
        if (w == 0.0f) w = 1.0f / static_cast<f32>(n);
        if (h == 0.0f) h = 1.0f / static_cast<f32>(n);
        for (int k = 0; k < count; ++k) {
            const int row = k / n;
            const int col = k % n;
            keys->SetValue(k, Vector2(static_cast<f32>(col) * w + origin.x, static_cast<f32>(row) * h + origin.y));
        }
    } else if (layout == 2) {
        // Eight keys in a row give steps of 0.125, so key 3 starts at 0.375 plus the origin; y
        // stays the same for the whole row. A column does the same downwards.
        if (w == 0.0f) w = 1.0f / static_cast<f32>(count);
        for (int i = 0; i < count; ++i) keys->SetValue(i, Vector2(static_cast<f32>(i) * w + origin.x, origin.y));
    } else {
        if (h == 0.0f) h = 1.0f / static_cast<f32>(count);
        for (int i = 0; i < count; ++i) keys->SetValue(i, Vector2(origin.x, static_cast<f32>(i) * h + origin.y));
    }
}

// Steps over the rest of a refused block: the options up to "@keyframes", then keyLines lines. A
// new entry met on the way is handed back and ends the skipping, so a wrong count cannot swallow
// it.
void KVR_SpriteTableParser::SkipAnimation(int keyLines)
{
    for (;;) {
        if (!ReadLine()) return;
        const char* token = NextToken();
        if (StartsEntry(token)) {
            UnreadLine();
            return;
        }
        // Computed keys have no lines of their own; skipping the declared count would eat the
        // sprites that follow the block.
        if (Same(token, "@auto")) keyLines = 0;
        if (Prefix(token, "@keyframes", 10)) break;
    }
    SkipKeyLines(keyLines);
}

// Each line read counts as one key, a blank one too, as in ParseKeyframes. A count of zero, the
// usual case for an uncapped animation, does nothing.
void KVR_SpriteTableParser::SkipKeyLines(int lines)
{
    for (int i = 0; i < lines; ++i) {
        if (!ReadLine()) return;
        if (StartsEntry(NextToken())) {
            UnreadLine();
            return;
        }
    }
}

bool KVR_SpriteTableParser::UsableOn(const KVR_AnimationChannel* channel, bool sprite)
{
    // A channel with a fixed target writes there whatever it is evaluated on; the others
    // write into the object, which must have the member they were made for.
    if (channel->m_target_object) return true;
    // Of the channels that write into an object, "width" is a float made for a sprite, while
    // "draw" and "colour" are a bool and a colour made for a node definition. Mixing them up would
    // apply an offset of one class to an object of the other and overwrite unrelated memory.
    const u32 kinds = sprite ? KVR_CHANNEL_FLOAT : (KVR_CHANNEL_BOOL | KVR_CHANNEL_COLOUR);
    return (channel->m_value_type & kinds) != 0;
}
