// Sprite tables: text files ("Sprites" folder, header "sprite_table") that define sprites,
// sprite-node definitions, particle-emitter definitions and sprite animations in one
// database.
#pragma once

#include "KVR_Colour.h"
#include "KVR_TextFileParser.h"
#include "KVR_Types.h"

class KVR_AnimationChannel;

enum {
    KVR_SPRITE_TABLE_NAME_SIZE = 255,       // texture-material names up to 254 characters
    KVR_SPRITE_TABLE_MAX_KEYS = 65535,      // keys of one animation
    KVR_SPRITE_TABLE_MAX_PARTICLES = 4096,  // particles of one cloud emitter
};

class KVR_SpriteTableParser : public KVR_TextFileParser {
public:
    bool m_skip = false;  // following sprite textures get the skip colour as colour key
    char m_texture_material[KVR_SPRITE_TABLE_NAME_SIZE] = "default";
    KVR_Colour m_skip_colour = KVR_Colour::Magenta;
    f32 m_x_scale = 1.0f / (0.0f + 256);  // reference scales: texels of the written units
    f32 m_y_scale = 1.0f / (0.0f + 256);

    KVR_SpriteTableParser();
    explicit KVR_SpriteTableParser(KVR_ParserMessageCallback callback);

    // A fresh parser with the construction settings and the same message callback.
    KVR_TextFileParser* Clone() override;
    void ParseLine(char* line) override;

    // Each reads what follows its keyword (the line's first token has been read).
    void ParseSprite();
    void ParseSpriteNode();
    void ParseEmitter();
    void ParseAnimation();
    // count key lines into channel; false when the file ended among them.
    bool ParseKeyframes(KVR_AnimationChannel* channel, int count);
    // Keys of an "offset" channel from the automatic layout: 1 square, 2 row, 3 column.
    void LayoutKeyframes(KVR_AnimationChannel* channel, int count, int layout, const Vector2& origin,
                         const Vector2& size);

private:
    void SetDefaults();
    // scale := 1 / N for the reference size N that follows. A size of no texels or fewer
    // (also a value that is no number) is refused with a warning naming what: false, and
    // scale is left as it was.
    bool NextReferenceScale(f32& scale, const char* what);
    // After a failed animation block: its option lines up to "@keyframes" and then its
    // key lines (keyLines of them) are passed over. A line that starts another entry ends
    // the skip and is left for the caller.
    void SkipAnimation(int keyLines);
    // Passes over up to lines key lines, stopping before a line that starts another entry.
    void SkipKeyLines(int lines);
    // Whether channel may be evaluated on a sprite (true) or a sprite-node definition.
    static bool UsableOn(const KVR_AnimationChannel* channel, bool sprite);
    // True for the first token of a line that starts a block or definition of its own.
    static bool StartsEntry(const char* token);
};
