// Sprite tables written as small files: sprites, sprite-node definitions, emitters and
// animations, and the endings of blocks that fail or run into the end of the file.
#include <cmath>

#include "SpritesSupport.h"

using namespace sprites_test;

namespace {

class SpriteTableTest : public SpritesTest {
protected:
    // Writes "Sprites/<file>" with the header line and loads it into "Global".
    int Load(const std::string& body, const std::string& file = "t.spr")
    {
        // The default file name is the same for each call, so a second Load in one test replaces
        // the text of the first, while the elements made from it stay.
        WriteText("Sprites/" + file, "sprite_table\n" + body);
        KVR_SpriteTableParser parser(ProgressCallback);
        return parser.Load(nullptr, file.c_str());
    }
    KVR_Sprite* Sprite(const char* name)
    {
        // The cast does not check the kind of element found, so this helper fits only where no
        // foreign element of that name stands in the list. A name that is not found should come
        // back as NULL, which the tests rely on.
        return static_cast<KVR_Sprite*>(global->FindElement(name, KVR_LIST_SPRITES));
    }
    KVR_SpriteNodeData* Definition(const char* name)
    {
        return static_cast<KVR_SpriteNodeData*>(global->FindElement(name, KVR_LIST_SPRITE_NODE_DEFINITIONS));
    }
    KVR_AnimationChannel* Channel(const char* name)
    {
        return static_cast<KVR_AnimationChannel*>(global->FindElement(name, KVR_LIST_ANIMATION_CHANNELS));
    }
    // The type parameter is the type of the key values: Vector2 for offset, KVR_Colour for colour,
    // bool for draw and float for width. The dynamic_cast gives NULL both for an unknown name and
    // for a channel of another value type, so one null check covers the two.
    template <typename T>
    AnimationChannel<T>* Typed(const char* name)
    {
        return dynamic_cast<AnimationChannel<T>*>(Channel(name));
    }
    KVR_ParticleEmitter* Emitter(const char* name)
    {
        return static_cast<KVR_ParticleEmitter*>(global->FindNode(name, KVR_ELEMENT_EMITTER_DEFINITION));
    }
    // Counts whatever stands in the sprite list. The tests use it to catch lines of a broken block
    // that were read as sprites, since even a line of one word makes a sprite.
    size_t SpriteCount() const { return global->m_lists[KVR_LIST_SPRITES].size(); }

    struct Rectangle {
        const char* name;
        Vector2 origin, size;
    };
    // The sprite of r's name (NULL when there is none), its texture rectangle checked.
    KVR_Sprite* ExpectRectangle(const Rectangle& r)
    {
        // EXPECT is used here because the ASSERT macros of GoogleTest need a function that returns
        // void. The null check below takes the place of the early return.
        KVR_Sprite* s = Sprite(r.name);
        EXPECT_NE(s, nullptr);
        if (s) {
            EXPECT_EQ(s->m_texture_origin, r.origin);
            EXPECT_EQ(s->m_texture_size, r.size);
        }
        return s;
    }
};

// Texture rectangles are stored as fractions: the texel numbers of the line divided by the
// reference size in force, which starts at 256. So "plain" at 128 64 gets 128/256 = 0.5 and 64/256
// = 0.25. The texture's real size plays no part in it.
TEST_F(SpriteTableTest, SpriteLinesScaleByTheReferenceSizesOfTheirOwnFile)
{
    WriteTexture("sheet", 256, 256);
    WriteText("Sprites/inner.spr", "sprite_table\n@reference 64\ninner sheet 32 32 32 16\n");
    ASSERT_EQ(Load("plain sheet 128 64 64 32\n"
                   "@referenceWidth 128\n"
                   "half sheet 64 0 64 32\n"
                   "@include inner.spr\n"
                   "after sheet 64 0 64 32\n"
                   "@REFERENCEHEIGHT 32\n"
                   "tall sheet 0 16 128 32\n"),
              0);
    // After @referenceWidth 128, "half" gets 64/128 = 0.5 across but still 32/256 = 0.125 down.
    // "tall" has both sizes changed: 16/32 = 0.5 for its top, 128/128 = 1 and 32/32 = 1 for its
    // size. The upper-case directive shows that case does not matter.
    const Rectangle cases[] = {
        {"plain", {0.5f, 0.25f}, {0.25f, 0.125f}}, {"half", {0.5f, 0.0f}, {0.5f, 0.125f}},
        {"inner", {0.5f, 0.5f}, {0.5f, 0.25f}},   // the included file's own scale
        {"after", {0.5f, 0.0f}, {0.5f, 0.125f}},  // unchanged by the included file
        {"tall", {0.0f, 0.5f}, {1.0f, 1.0f}},
    };
    for (const Rectangle& c : cases) {
        SCOPED_TRACE(c.name);
        KVR_Sprite* s = ExpectRectangle(c);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->m_texture, nullptr);
        EXPECT_EQ(s->m_texture->m_width, 256);  // the device texture was made at once
        // The sprites share one texture object: asking again for the same name with flags 0 must
        // hand back the object the parser used, not a second copy.
        EXPECT_EQ(s->m_texture, KVR_Texture::FindOrCreate(global, "sheet", 0));
    }
    EXPECT_TRUE(Messages().Problems().empty());
}

// A reference size is a divisor, so zero must never get through. Each refused line leaves the
// scale alone and the load goes on, returning 0 at the end.
TEST_F(SpriteTableTest, AReferenceSizeOfNoTexelsIsRefusedAndTheSizeBeforeStays)
{
    WriteTexture("sheet", 256, 256);
    ASSERT_EQ(Load("@reference 64\n"
                   "@reference 0\n"  // line 3
                   "a sheet 32 32 32 16\n"
                   "@referenceWidth 0\n"
                   "@referenceHeight 0\n"
                   "@reference -0\n"
                   "@reference x\n"
                   "@reference\n"
                   "b sheet 32 32 32 16\n"
                   "@referenceWidth 128\n"
                   "@referenceHeight 0x40\n"  // line 12: no whole number
                   "c sheet 64 32 64 32\n"),
              0);
    // The sprites after a refused size are cut at the size before it.
    const Rectangle cases[] = {
        {"a", {0.5f, 0.5f}, {0.5f, 0.25f}},
        {"b", {0.5f, 0.5f}, {0.5f, 0.25f}},
        {"c", {0.5f, 0.5f}, {0.5f, 0.5f}},
    };
    // "a" and "b" are both cut at 64: 32/64 = 0.5 and 16/64 = 0.25. For "c" the width 128 was
    // accepted and the height stayed 64, giving 64/128 = 0.5 and 32/64 = 0.5.
    for (const Rectangle& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRectangle(c);
    }
    EXPECT_EQ(Messages().Problems(),
              (std::vector<std::string>{
                  "Sprites\\t.spr: Line 3: @reference '0' is not a reference size; ignored",
                  "Sprites\\t.spr: Line 5: @referenceWidth '0' is not a reference size; ignored",
                  "Sprites\\t.spr: Line 6: @referenceHeight '0' is not a reference size; ignored",
                  "Sprites\\t.spr: Line 7: @reference '-0' is not a reference size; ignored",
                  "Sprites\\t.spr: Line 8: @reference 'x' is not a reference size; ignored",
                  "Sprites\\t.spr: Line 9: @reference '' is not a reference size; ignored",
                  "Sprites\\t.spr: Line 12: @referenceHeight '0x40' is not a reference size; ignored",
              }));
}

// @tmaterial and @skip are settings that hold for the sprite lines after them until changed, while
// words after the rectangle, such as @anim, belong to their one sprite. Directives and option
// words are matched without regard to case.
TEST_F(SpriteTableTest, MaterialsColourKeysAndSpriteOptions)
{
    // The colour key and the flags are kept on the texture, not on the sprite. Each sprite has a
    // texture of its own here so that the setting of one line cannot show up on another.
    WriteTexture("a", 64, 64);
    WriteTexture("b", 64, 64);
    WriteTexture("c", 64, 64);
    WriteTexture("d", 64, 64);
    ASSERT_EQ(Load("@animation spin\noffset 2 1.0 step\n@auto row\n@keyframes\n"
                   "@animation glowing\ncolour 2 1.0 step\n@keyframes\n0 (1,0,0)\n0.5 (0,1,0)\n"
                   "plain a 0 0 64 64\n"
                   "@tmate additive\n"
                   "@skip (1,0,1)\n"
                   "keyed b 0 0 64 64 @ANIM spin @origin (3,4) @anim nothing @anim glowing extra\n"
                   "@Skip   OFF\n"
                   "@tmaterial alphathreshold\n"
                   "unkeyed c 0 0 64 64\n"
                   "@skip (0,1,0)\n"
                   "cursor d 0 0 64 64 @cursor\n"),
              0);
    KVR_Sprite* plain = Sprite("plain");
    KVR_Sprite* keyed = Sprite("keyed");
    KVR_Sprite* unkeyed = Sprite("unkeyed");
    KVR_Sprite* cursor = Sprite("cursor");
    ASSERT_TRUE(plain && keyed && unkeyed && cursor);
    EXPECT_EQ(plain->m_texture_material, engine->GetMaterial(KVR_MATERIAL_DEFAULT));
    // The shortened word @tmate does the same as @tmaterial.
    EXPECT_EQ(keyed->m_texture_material, engine->GetMaterial(KVR_MATERIAL_ADDITIVE));
    EXPECT_EQ(unkeyed->m_texture_material, engine->GetMaterial(KVR_MATERIAL_ALPHATHRESHOLD));

    EXPECT_EQ(plain->m_texture->m_has_colour_key, 0u);
    EXPECT_EQ(keyed->m_texture->m_has_colour_key, 1u);
    EXPECT_EQ(keyed->m_texture->m_colour_key, KVR_Colour::Magenta);
    EXPECT_EQ(unkeyed->m_texture->m_has_colour_key, 0u);  // "off" after extra blanks
    EXPECT_EQ(cursor->m_texture->m_colour_key, KVR_Colour::Green);
    // The @cursor option works through the flags its texture is made with; a plain sprite's
    // texture has none of them.
    EXPECT_EQ(cursor->m_texture->m_flags,
              u32(KVR_TEXTURE_DEVICE_FORMAT | KVR_TEXTURE_SYSTEM_MEMORY | KVR_TEXTURE_SCREEN_RELATIVE));
    EXPECT_EQ(plain->m_texture->m_flags, 0u);

    // The origin is taken as written, (3,4), and is not divided by the reference size as the
    // rectangle is.
    EXPECT_EQ(keyed->m_origin, Vector2(3.0f, 4.0f));
    // A colour animation writes a definition's colour: a sprite does not take it.
    EXPECT_EQ(std::list<KVR_AnimationChannel*>(keyed->m_animations.begin(), keyed->m_animations.end()),
              std::list<KVR_AnimationChannel*>{Channel("spin")});
    // One sprite line may carry several @anim options, and one that fails does not stop those
    // after it. The exact list also shows that the stray word "extra" at the end of the line is
    // passed over without a warning.
    EXPECT_EQ(Warnings(),
              (std::vector<std::string>{"Sprites\\t.spr: Sprite 'keyed' could not find animation 'nothing'",
                                        "Sprites\\t.spr: Sprite 'keyed' cannot use animation 'glowing'"}));
}

// A sprite without a usable texture still enters the database, so that code looking it up by name
// finds something. The load still returns 0.
TEST_F(SpriteTableTest, ASpriteWhoseTextureCannotBeFoundIsWarnedAboutAndKept)
{
    ASSERT_EQ(Load("ghost nowhere 0 0 64 64\nbare\n"), 0);
    KVR_Sprite* ghost = Sprite("ghost");
    ASSERT_NE(ghost, nullptr);
    ASSERT_NE(ghost->m_texture, nullptr);
    // A negative width marks a texture object whose image was not found. "ghost" named a texture
    // and so has such an object, while "bare" named none and has a NULL pointer instead.
    EXPECT_LT(ghost->m_texture->m_width, 0);
    KVR_Sprite* bare = Sprite("bare");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->m_texture, nullptr);
    EXPECT_TRUE(AnyContains(Warnings(), "Sprites\\t.spr: Sprite 'ghost' missing texture 'nowhere'"));
    EXPECT_TRUE(AnyContains(Warnings(), "Sprites\\t.spr: Sprite 'bare' missing texture ''"));
}

// The words after @sprite_node are the name, the sprite, the animation, the size, the colour and
// the facing. A sprite or animation that cannot be found leaves that part empty, and the
// definition is still made.
TEST_F(SpriteTableTest, SpriteNodeDefinitions)
{
    WriteTexture("glowtex", 32, 32);
    ASSERT_EQ(Load("@animation blink\ndraw 2 1.0 step\n@keyframes\n1\n0\n"
                   "@animation slide\nwidth 2 1.0 step\n@keyframes\n10\n20\n"
                   "glow glowtex 0 0 32 32\n"
                   "@sprite_node lamp glow blink (2,1) (1,0.5,0) BillBoard\n"
                   "@sprite_node panel glow CONST (2,1) (0,0,1) flat\n"
                   "@sprite_node lost nosuch missing (1,1) (1,1,1) billboard\n"
                   "@sprite_node wrong glow slide (1,1) (1,1,1) billboard\n"),
              0);
    KVR_SpriteNodeData* lamp = Definition("lamp");
    KVR_SpriteNodeData* panel = Definition("panel");
    KVR_SpriteNodeData* lost = Definition("lost");
    ASSERT_TRUE(lamp && panel && lost && Definition("wrong"));
    EXPECT_EQ(lamp->m_sprite, Sprite("glow"));
    EXPECT_TRUE(lamp->m_billboard);
    EXPECT_EQ(lamp->m_width, 2.0f);
    EXPECT_EQ(lamp->m_height, 1.0f);
    EXPECT_EQ(lamp->m_colour, KVR_Colour(1.0f, 0.5f, 0.0f));
    // The animations are copied into a list of plain pointers so that they can be compared with
    // the expected channels directly.
    EXPECT_EQ(std::list<KVR_AnimationChannel*>(lamp->m_animations.begin(), lamp->m_animations.end()),
              std::list<KVR_AnimationChannel*>{Channel("blink")});
    EXPECT_FALSE(panel->m_billboard);
    ASSERT_NE(panel->m_corners, nullptr);
    // The corners are laid out around the centre: a size of (2,1) puts corner 0 at half the width,
    // 1, and minus half the height, -0.5, in the plane z = 0.
    EXPECT_EQ(panel->m_corners[0], Vector3(1.0f, -0.5f, 0.0f));
    // The word "const" in place of an animation name means none, in any case of letters, and gives
    // no warning.
    EXPECT_TRUE(panel->m_animations.empty());
    EXPECT_EQ(lost->m_sprite, nullptr);  // silently
    // "slide" exists but animates a width, which is written to a sprite and not to a definition.
    // It is turned down with its own warning, different from the one for an unknown name.
    EXPECT_TRUE(Definition("wrong")->m_animations.empty());
    EXPECT_EQ(Warnings(),
              (std::vector<std::string>{"Sprites\\t.spr: Could not find animation 'missing'",
                                        "Sprites\\t.spr: Sprite node 'wrong' cannot use animation 'slide'"}));

    // The definition's draw flag follows its animation.
    Channel("blink")->m_time_offset = 0.6f;
    // With the global time at 0 the channel stands at its offset, 0.6. Two keys over 1.0 second
    // last 0.5 each, so 0.6 falls in the second key, whose value is 0.
    g_global_animation_time = 0.0f;
    // Set to true first, so that the false checked below must have been written by Evaluate.
    lamp->m_draw = true;
    Channel("blink")->Evaluate(lamp);
    EXPECT_FALSE(lamp->m_draw);
}

// Any element may stand in any list: the names a table gives find what is of their kind,
// whatever else of the name stands in the list, newer.
TEST_F(SpriteTableTest, NamesFindOnlyElementsOfTheirKind)
{
    // An element that is neither a sprite, a definition nor a channel, yet stands in their lists.
    // It links itself to the given list when made and must unlink itself when destroyed, so that
    // the list keeps no pointer to it.
    class Stranger : public KVR_DatabaseElement {
    public:
        Stranger(KVR_Database* db, const char* name, int list) : KVR_DatabaseElement(db, name) { Link(db, list); }
        ~Stranger() override { Unlink(); }
        int GetType() override { return 50; }
    };
    WriteTexture("glowtex", 32, 32);
    ASSERT_EQ(Load("@animation spin\noffset 2 1.0 step\n@auto row\n@keyframes\n"
                   "@animation blink\ndraw 2 1.0 step\n@keyframes\n1\n0\n"
                   "glow glowtex 0 0 32 32\n"
                   "@sprite_node puff glow const (1,1) (1,1,1) billboard\n",
                   "first.spr"),
              0);
    // These pointers are taken before the strangers are added. Afterwards the same lookups by name
    // could return a stranger, which the helpers would cast to the wrong type.
    KVR_AnimationChannel* spin = Channel("spin");
    KVR_AnimationChannel* blink = Channel("blink");
    KVR_Sprite* glow = Sprite("glow");
    KVR_SpriteNodeData* puff = Definition("puff");
    ASSERT_TRUE(spin && blink && glow && puff);
    new Stranger(global, "spin", KVR_LIST_ANIMATION_CHANNELS);
    new Stranger(global, "blink", KVR_LIST_ANIMATION_CHANNELS);
    new Stranger(global, "glow", KVR_LIST_SPRITES);
    new Stranger(global, "puff", KVR_LIST_SPRITE_NODE_DEFINITIONS);
    // The second table uses each of the four doubled names once: "spin" on a sprite, "glow" and
    // "blink" in a definition, and "puff" in an emitter. It relies on the elements of the first
    // file still being in the database.
    ASSERT_EQ(Load("spun glowtex 0 0 32 32 @anim spin\n"
                   "@sprite_node lamp glow blink (2,1) (1,0.5,0) billboard\n"
                   "@emitter jet\n  sprite puff\n@end_emitter\n",
                   "second.spr"),
              0);
    EXPECT_TRUE(Warnings().empty()) << ::testing::PrintToString(Warnings());
    // Looked up here with dynamic_cast instead of through the helper, so the kind of the element
    // found is checked too.
    auto* spun = dynamic_cast<KVR_Sprite*>(global->FindElement("spun", KVR_LIST_SPRITES));
    ASSERT_NE(spun, nullptr);
    EXPECT_EQ(std::list<KVR_AnimationChannel*>(spun->m_animations.begin(), spun->m_animations.end()),
              std::list<KVR_AnimationChannel*>{spin});
    auto* lamp = dynamic_cast<KVR_SpriteNodeData*>(global->FindElement("lamp", KVR_LIST_SPRITE_NODE_DEFINITIONS));
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->m_sprite.get(), glow);
    EXPECT_EQ(std::list<KVR_AnimationChannel*>(lamp->m_animations.begin(), lamp->m_animations.end()),
              std::list<KVR_AnimationChannel*>{blink});
    auto* jet = dynamic_cast<KVR_ParticleEmitter*>(Emitter("jet"));
    ASSERT_NE(jet, nullptr);
    EXPECT_EQ(jet->m_sprite_node_data.get(), puff);
}

// An emitter's class follows from its type line, which may come anywhere in the block. Without
// one, as in "jet", the emitter is a spray.
TEST_F(SpriteTableTest, EmitterBlocksOfEachType)
{
    ASSERT_EQ(Load("@sprite_node puff const const (1,1) (1,1,1) billboard\n"
                   "@emitter jet\n"
                   "  sprite puff\n  pixel (1,0.5,0)\n  velocity 10\n  lifespan 2\n  firing_period 0.1\n"
                   "  spread_angle 90\n  expansion_rate 0.5\n  wobble 3\n"
                   "@end_emitter\n"
                   "@emitter smoke\n TYPE Cloud\n particle_count 20\n cloud_radius 4\n lifespan 3\n velocity 0.2\n"
                   " type smudge\n@END_EMITTER\n"
                   "@emitter ray\n type beam\n firing_period 0.5\n velocity 40\n lifespan 9\n@end_emitter\n"
                   "@emitter crowd\n type cloud\n particle_count 2000000\n@end_emitter\n"
                   "@emitter broken\n sprite nosuch\n type cloud\n@end_emitter\n"
                   "after nothing 0 0 1 1\n"),
              0);
    auto* jet = dynamic_cast<KVR_ParticleEmitter_Spray*>(Emitter("jet"));
    ASSERT_NE(jet, nullptr);
    EXPECT_EQ(jet->m_sprite_node_data, Definition("puff"));
    EXPECT_EQ(jet->m_colour, KVR_Colour(1.0f, 0.5f, 0.0f));
    EXPECT_EQ(jet->m_velocity, 10.0f);
    EXPECT_EQ(jet->m_lifespan, 2.0f);
    EXPECT_EQ(jet->m_firing_period, 0.1f);
    // The countdown starts at a full firing period, not at zero.
    EXPECT_EQ(jet->m_countdown, 0.1f);
    EXPECT_EQ(jet->m_emissions_per_firing, 1);
    // The table gives the angle in degrees and the emitter keeps radians: 90 becomes pi/2.
    EXPECT_EQ(jet->m_spread_angle, 3.14159265358979f / 2.0f);
    EXPECT_EQ(jet->m_expansion_rate, 0.5f);
    EXPECT_EQ(jet->m_parent, nullptr);
    EXPECT_EQ(jet->GetType(), KVR_ELEMENT_EMITTER_DEFINITION);

    auto* smoke = dynamic_cast<KVR_ParticleEmitter_Cloud*>(Emitter("smoke"));
    ASSERT_NE(smoke, nullptr);  // the unknown type word left it a cloud
    EXPECT_EQ(smoke->m_particle_count, 20);
    EXPECT_EQ(smoke->m_cloud_radius, 4.0f);
    EXPECT_EQ(smoke->m_lifespan, 3.0f);
    EXPECT_EQ(smoke->m_velocity, 0.2f);
    // A block without sprite and pixel lines is allowed: the emitter then has no sprite node
    // definition and is white.
    EXPECT_EQ(smoke->m_sprite_node_data, nullptr);
    EXPECT_EQ(smoke->m_colour, KVR_Colour::White);

    auto* ray = dynamic_cast<KVR_ParticleEmitter_Beam*>(Emitter("ray"));
    ASSERT_NE(ray, nullptr);
    EXPECT_EQ(ray->m_firing_period, 0.5f);
    EXPECT_EQ(ray->m_velocity, 40.0f);
    EXPECT_EQ(ray->m_lifespan, 0.0f);  // beams have none

    auto* crowd = dynamic_cast<KVR_ParticleEmitter_Cloud*>(Emitter("crowd"));
    ASSERT_NE(crowd, nullptr);
    // An excessive count is lowered to the limit of 4096 and the emitter is still made, unlike
    // "broken", where an unknown sprite node definition drops the emitter altogether.
    EXPECT_EQ(crowd->m_particle_count, KVR_SPRITE_TABLE_MAX_PARTICLES);

    // The "type cloud" line after the failing one must still be consumed as part of the block;
    // otherwise it would become a sprite named "type" and upset the count below.
    EXPECT_EQ(Emitter("broken"), nullptr);
    // Only the line after the blocks is a sprite.
    EXPECT_EQ(SpriteCount(), 1u);
    EXPECT_NE(Sprite("after"), nullptr);

    EXPECT_TRUE(AnyContains(Warnings(), "Sprites\\t.spr: Unknown particle emitter parameter 'wobble'"));
    EXPECT_TRUE(AnyContains(Warnings(), "Particle count 2000000 of emitter 'crowd' limited to 4096"));
    EXPECT_TRUE(AnyContains(Warnings(), "Sprites\\t.spr: Couldn't find particle sprite node definition 'nosuch'"));
}

// Covers the two sources of key values: worked out by @auto, or read from key lines with or
// without a time. The key count on the second line of the block says how many values to make or
// read.
TEST_F(SpriteTableTest, AnimationsWithAutomaticLayoutsTimedAndUntimedKeys)
{
    ASSERT_EQ(Load("@animation grid\noffset 4 1.0 linear\n@origin (0.5,0.5)\n@auto square\n@keyframes\n"
                   "@animation strip\nOFFSET 4 2.0 step\n@auto row\n@size (0.125,0)\n@keyframes\n"
                   "@animation tower\noffset 2 2.0 step\n@auto column\n@keyframes\n"
                   "@animation fade\ncolour 3 2.0 linear\n@keyframes\n0 (1,0,0)\n0.5 (0,1,0)\n1.0 (0,0,1)\n"
                   "@animation even\ncolour 3 2.0 step\n@keyframes\n0 (1,1,1)\n0.666667 (0,0,0)\n1.333333 (1,1,1)\n"
                   "@animation blink\ndraw 3 4.0 step\n@keyframes\n0 1\n1 +0\n# a remark between keys\n0.5 +1\n"
                   "@animation frames\noffset 2 1.0 step\n@keyframes\n0 64 0\n0.5 128 32\n"
                   "@animation grow\nwidth 2 0 step\n@keyframes\n64\n128\n"
                   "@animation flags\ndraw 2 0 step\n@keyframes\n1\n0\n"),
              0);
    EXPECT_TRUE(Messages().Problems().empty());

    AnimationChannel<Vector2>* grid = Typed<Vector2>("grid");
    ASSERT_NE(grid, nullptr);
    // Four keys in a square make a grid of 2 by 2 with steps of 1/2, filled row by row. The
    // @origin is added to each: the second key is (0.5 + 0.5, 0.5) = (1, 0.5).
    EXPECT_EQ(grid->m_values, (std::vector<Vector2>{{0.5f, 0.5f}, {1.0f, 0.5f}, {0.5f, 1.0f}, {1.0f, 1.0f}}));
    EXPECT_EQ(grid->m_interpolation, KVR_INTERPOLATE_LINEAR);
    EXPECT_EQ(grid->m_target_object, &g_sprite_texture_offset);
    EXPECT_TRUE(grid->m_times.empty());

    // @size replaces the step that @auto would work out: four keys in a row would move 1/4 at a
    // time, but 0.125 is used. "tower" gives no size and so moves 1/2 down for its two keys.
    EXPECT_EQ(Typed<Vector2>("strip")->m_values,
              (std::vector<Vector2>{{0.0f, 0.0f}, {0.125f, 0.0f}, {0.25f, 0.0f}, {0.375f, 0.0f}}));
    EXPECT_EQ(Typed<Vector2>("strip")->m_duration, 2.0f);
    EXPECT_EQ(Typed<Vector2>("tower")->m_values, (std::vector<Vector2>{{0.0f, 0.0f}, {0.0f, 0.5f}}));

    AnimationChannel<KVR_Colour>* fade = Typed<KVR_Colour>("fade");
    ASSERT_NE(fade, nullptr);
    // Three keys over 2 seconds are uniform when they stand 2/3 apart, at 0, 0.667 and 1.333. The
    // times of "even" match that closely enough to be left out, and an empty m_times then stands
    // for even spacing.
    EXPECT_EQ(fade->m_times, (std::vector<f32>{0.0f, 0.5f, 1.0f}));  // not uniform: kept
    EXPECT_EQ(fade->m_values[1], KVR_Colour(0, 1, 0));
    EXPECT_TRUE(Typed<KVR_Colour>("even")->m_times.empty());  // uniform: dropped

    AnimationChannel<bool>* blink = Typed<bool>("blink");
    ASSERT_NE(blink, nullptr);
    // The plus stands in front of the value but acts on the time. "1 +0" is time 0 + 1 = 1 with
    // the value 0, and "0.5 +1" is time 1 + 0.5 = 1.5 with the value 1. The remark line between
    // them is not counted as a key.
    EXPECT_EQ(blink->m_times, (std::vector<f32>{0.0f, 1.0f, 1.5f}));  // "+" adds the previous key's time
    EXPECT_EQ(blink->m_values, (std::vector<bool>{true, false, true}));

    // Offset and width keys are given in texels and divided by the reference size like sprite
    // rectangles: 64/256 = 0.25, 128/256 = 0.5 and 32/256 = 0.125.
    EXPECT_EQ(Typed<Vector2>("frames")->m_values, (std::vector<Vector2>{{0.25f, 0.0f}, {0.5f, 0.125f}}));
    AnimationChannel<float>* grow = Typed<float>("grow");
    ASSERT_NE(grow, nullptr);
    EXPECT_EQ(grow->m_values, (std::vector<f32>{0.25f, 0.5f}));
    EXPECT_EQ(grow->m_duration, 0.0f);
    EXPECT_EQ(Typed<bool>("flags")->m_values, (std::vector<bool>{true, false}));

    // A width animation writes the texture width of the sprite it is evaluated on.
    KVR_Sprite* s = new KVR_Sprite(global, "grown");
    // Key 1 is chosen by hand because the duration is 0 and no time needs to pass. Its value
    // 128/256 = 0.5 goes to the x of the size, and the y is left as it was.
    grow->m_current_key = 1;
    grow->ApplyCurrentKey(s);
    EXPECT_EQ(s->m_texture_size, Vector2(0.5f, 1.0f));
}

// When a block fails, the parser must still step over its remaining lines. A key line such as "2
// 2" would otherwise pass for a sprite named "2", so the count of one sprite proves that the
// blocks were skipped in full.
TEST_F(SpriteTableTest, AFailedAnimationBlockIsSkippedNotReadAsSprites)
{
    ASSERT_EQ(Load("@animation few\noffset 1 1.0 step\n@keyframes\n0 0\n"
                   "@animation where\nsideways 2 1.0 step\n@origin (1,1)\n@keyframes\n1 1\n2 2\n"
                   "@animation how\ncolour 2 1.0 smooth\n@keyframes\n(1,0,0)\n(0,1,0)\n"
                   "@animation odd\noffset 4 1.0 step\n@auto spiral\n@keyframes\n"
                   "@animation tinted\ncolour 2 1.0 step\n@auto row\n@keyframes\n"
                   "survivor nothing 0 0 1 1\n"),
              0);
    EXPECT_EQ(SpriteCount(), 1u);
    EXPECT_NE(Sprite("survivor"), nullptr);
    EXPECT_EQ(Channel("few"), nullptr);
    EXPECT_EQ(Channel("where"), nullptr);
    // An invalid interpolation keeps the channel, with step and the default duration.
    KVR_AnimationChannel* how = Channel("how");
    ASSERT_NE(how, nullptr);
    EXPECT_EQ(how->m_interpolation, KVR_INTERPOLATE_STEP);
    // The line asks for 1.0 second, but once its interpolation word is refused the duration on it
    // is not used either.
    EXPECT_EQ(how->m_duration, 4.0f);
    const std::vector<std::string> expected = {
        "Sprites\\t.spr: Invalid animation 'few' - must have at least two keyframes.",
        "Sprites\\t.spr: Invalid animation destination.",
        "Sprites\\t.spr: Invalid animation interpolation method.",
        "Sprites\\t.spr: Unknown animation parameter.",
        "Sprites\\t.spr: Animation 'tinted': @auto needs an offset animation",
    };
    // "survivor" names a texture that does not exist and so adds a warning of its own. It is taken
    // out here so that the rest can be compared exactly, one message for each block in file order.
    std::vector<std::string> warnings = Warnings();
    warnings.erase(std::remove_if(warnings.begin(), warnings.end(),
                                  [](const std::string& w) { return w.find("missing texture") != std::string::npos; }),
                   warnings.end());
    EXPECT_EQ(warnings, expected);
}

// A block that is never finished makes no element, gives one warning and does not turn the load
// into a failure. The cases stop at different stages: inside an emitter, before the animation's
// second line, before @keyframes, and after one key of three.
TEST_F(SpriteTableTest, TheEndOfTheFileEndsAnOpenBlockWithAWarning)
{
    const struct {
        const char* body;
        const char* warning;
    } cases[] = {
        {"@emitter open\n velocity 3\n", "End of file inside emitter 'open'; the emitter is not made"},
        {"@animation a\n", "End of file in animation 'a' before its keyframes"},
        {"@animation b\ncolour 2 1.0 step\n@origin (0,0)\n", "End of file in animation 'b' before its keyframes"},
        {"@animation c\ncolour 3 1.0 step\n@keyframes\n0 (1,0,0)\n",
         "End of file among the keyframes of animation 'c'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The earlier cases' messages must go first, since each case expects exactly one.
        Messages().Clear();
        EXPECT_EQ(Load(c.body), 0);
        ASSERT_EQ(Warnings().size(), 1u);
        EXPECT_EQ(Warnings()[0], std::string("Sprites\\t.spr: ") + c.warning);
    }
    EXPECT_EQ(Emitter("open"), nullptr);
    // Checked after the loop, so it covers the lines of the four loads together.
    EXPECT_EQ(SpriteCount(), 0u);
    // A block cut short by the next entry leaves that entry to be read.
    Messages().Clear();
    // The parser meets @emitter while still looking for @keyframes. It must give up "d" without
    // using up that line, or "next" would be lost and its @end_emitter left on its own.
    ASSERT_EQ(Load("@animation d\ncolour 2 1.0 step\n@emitter next\n@end_emitter\n"), 0);
    EXPECT_NE(Emitter("next"), nullptr);
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Sprites\\t.spr: Animation 'd' has no @keyframes line"});
}

// Checks the limit of 65535 keys for both kinds of animation: "huge" has its values worked out by
// @auto, "many" has them read from the file.
TEST_F(SpriteTableTest, KeyCountsAreCapped)
{
    ASSERT_EQ(Load("@animation huge\noffset 70000 1.0 step\n@auto row\n@keyframes\n"
                   "@animation many\ndraw 65540 0 step\n@keyframes\n" +
                   [] {
                       std::string keys;
                       // 65540 lines are five more than the limit. The parser has to step over the
                       // declared number of key lines and not just the number it keeps, or the
                       // last five would become sprites named "1".
                       for (int i = 0; i < 65540; ++i) keys += "1\n";
                       return keys;
                   }() +
                   "last nothing 0 0 1 1\n"),
              0);
    ASSERT_NE(Typed<Vector2>("huge"), nullptr);
    EXPECT_EQ(Typed<Vector2>("huge")->m_key_count, KVR_SPRITE_TABLE_MAX_KEYS);
    EXPECT_EQ(Typed<Vector2>("huge")->m_values.size(), size_t(KVR_SPRITE_TABLE_MAX_KEYS));
    EXPECT_EQ(Typed<bool>("many")->m_key_count, KVR_SPRITE_TABLE_MAX_KEYS);
    // The keys past the cap are passed over, not read as sprites.
    EXPECT_EQ(SpriteCount(), 1u);
    EXPECT_TRUE(AnyContains(Warnings(), "Animation 'huge' has 70000 keyframes; only the first 65535 are read"));
}

// Checks what people put in tables by hand: a word after the header, remarks on lines of their own
// and behind entries, tabs, blank lines even inside a block, and both kinds of line ending. None
// of these may cause a message.
TEST_F(SpriteTableTest, HandWrittenStartUpTablesWithRemarksTabsAndCrlf)
{
    WriteTexture("beams", 128, 128);
    WriteTexture("debris", 64, 64);
    const std::string sprites = "sprite_table v1\r\n"
                                "# Sprites of the tool\r\n"
                                "\r\n"
                                "@reference 128\r\n"
                                "\t@tmaterial additive\r\n"
                                "utribm\tbeams  0 0 128 16   # the delete beam\r\n"
                                "@include emitter.spr\r\n";
    WriteText("Sprites/sprites.spr", sprites);
    std::string emitters = "sprite_table\n# Debris effects\n";
    emitters += "@skip (1,0,1)\nchunk debris 0 0 256 256\n";
    emitters += "@sprite_node chunkglow chunk const (0.5,0.5) (1,0.8,0.2) billboard\n";
    for (int i = 1; i <= 4; ++i) {
        emitters += "@emitter chunk" + std::to_string(i) + "\n";
        emitters += "\ttype spray\n\tsprite chunkglow   # looks\n\tfiring_period 0.05\n";
        emitters += "\tvelocity " + std::to_string(i * 2) + "\n\tlifespan 0.5\n\n@end_emitter\n\n";
    }
    WriteText("Sprites/emitter.spr", emitters);

    // The parser is called directly because the files here carry their own header lines, which
    // Load would put in a second time.
    KVR_SpriteTableParser parser(ProgressCallback);
    ASSERT_EQ(parser.Load(nullptr, "sprites.spr"), 0);
    EXPECT_TRUE(Messages().Problems().empty());
    KVR_Sprite* beam = Sprite("utribm");
    ASSERT_NE(beam, nullptr);
    // The reference size of 128 gives 128/128 = 1 and 16/128 = 0.125. The remark at the end of the
    // line is not taken for an option.
    EXPECT_EQ(beam->m_texture_size, Vector2(1.0f, 0.125f));
    EXPECT_EQ(beam->m_texture_material, engine->GetMaterial(KVR_MATERIAL_ADDITIVE));
    // The included file starts from the defaults: scale 1/256, material "default".
    KVR_Sprite* chunk = Sprite("chunk");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->m_texture_size, Vector2(1.0f, 1.0f));
    // The including file had set "additive" before its @include line, so a material carried over
    // into the included file would show here.
    EXPECT_EQ(chunk->m_texture_material, engine->GetMaterial(KVR_MATERIAL_DEFAULT));
    EXPECT_EQ(chunk->m_texture->m_has_colour_key, 1u);
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "chunk" + std::to_string(i);
        SCOPED_TRACE(name);
        auto* e = dynamic_cast<KVR_ParticleEmitter_Spray*>(Emitter(name.c_str()));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_sprite_node_data, Definition("chunkglow"));
        EXPECT_EQ(e->m_velocity, 2.0f * i);
        EXPECT_EQ(e->m_firing_period, 0.05f);
        // Engines make instances of them by name.
        KVR_ParticleEmitter* made = engine->CreateParticleEmitter(global, nullptr, "fx", name.c_str());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->m_definition, e);
    }
    // A file is announced when its reading starts, so the included file comes after the one that
    // includes it.
    EXPECT_EQ(Progress(), (std::vector<std::string>{"Loading file: sprites.spr", "Loading file: emitter.spr"}));
}

// The words "nan" and "inf" read as numbers, and 1e39 is beyond the largest float, about 3.4e38.
// Such values would spread through later arithmetic, so they are refused where they are read, with
// the line named, and the rest of the table is still used.
TEST_F(SpriteTableTest, NumbersThatAreNotFiniteAreRefusedWithTheirLine)
{
    ASSERT_EQ(Load("@sprite_node dot const const (nan,1) (1,1,1) billboard\n"  // line 2
                   "@emitter jet\n"
                   " velocity 5\n"
                   " velocity inf\n"  // line 5
                   " lifespan nan\n"
                   " spread_angle -inf\n"
                   " expansion_rate 1e39\n"  // beyond a float
                   " firing_period 0.25\n"
                   "@end_emitter\n"
                   "@animation lost\n"
                   "colour 2 nan linear\n"  // line 12
                   "@keyframes\n(1,0,0)\n(0,1,0)\n"
                   "@animation blink\n"
                   "draw 3 4.0 step\n"
                   "@keyframes\n"
                   "0 1\n"
                   "nan 0\n"  // line 20
                   "2 1\n"
                   "@animation slide\n"
                   "offset 4 1.0 linear\n"
                   "@origin (inf,0)\n"   // line 24
                   "@size (0.25,nan)\n"  // line 25
                   "@auto row\n"
                   "@keyframes\n"
                   "spot nothing 0 0 1 1 @origin (nan,nan)\n"),  // line 28
              0);
    const std::vector<std::string> refused = {
        "Sprites\\t.spr: Line 2: the size is not a finite number",
        "Sprites\\t.spr: Line 5: velocity is not a finite number",
        "Sprites\\t.spr: Line 6: lifespan is not a finite number",
        "Sprites\\t.spr: Line 7: spread_angle is not a finite number",
        "Sprites\\t.spr: Line 8: expansion_rate is not a finite number",
        "Sprites\\t.spr: Line 12: the duration is not a finite number",
        "Sprites\\t.spr: Line 20: the key time is not a finite number",
        "Sprites\\t.spr: Line 24: @origin is not a finite number",
        "Sprites\\t.spr: Line 25: @size is not a finite number",
        "Sprites\\t.spr: Line 28: @origin is not a finite number",
    };
    // Looked for one by one, not compared as a whole list, because the table also causes other
    // warnings, such as the one for the texture of "spot".
    for (const std::string& r : refused) EXPECT_TRUE(AnyContains(Warnings(), r)) << r;

    // What was refused keeps the value it had.
    KVR_SpriteNodeData* dot = Definition("dot");
    ASSERT_NE(dot, nullptr);
    // A pair is refused as a whole: the height of 1 in "(nan,1)" is finite, yet it is dropped
    // along with the width.
    EXPECT_EQ(dot->m_width, 0.0f);
    EXPECT_EQ(dot->m_height, 0.0f);
    auto* jet = dynamic_cast<KVR_ParticleEmitter_Spray*>(Emitter("jet"));
    ASSERT_NE(jet, nullptr);
    // The refused line leaves the 5 set by the line before it and does not fall back to the
    // starting value, unlike lifespan, which was never given a usable one.
    EXPECT_EQ(jet->m_velocity, 5.0f);
    EXPECT_EQ(jet->m_lifespan, 0.0f);
    EXPECT_EQ(jet->m_spread_angle, 0.0f);
    EXPECT_EQ(jet->m_expansion_rate, 0.0f);
    EXPECT_EQ(jet->m_firing_period, 0.25f);
    // An animation of no length is not made, and its lines are not read as sprites.
    EXPECT_EQ(Channel("lost"), nullptr);
    // A key at no time comes at the time of the key before it.
    AnimationChannel<bool>* blink = Typed<bool>("blink");
    ASSERT_NE(blink, nullptr);
    // The second key is kept with its value and takes the time 0 of the first key. Dropping it
    // would leave two keys where the block declares three.
    EXPECT_EQ(blink->m_times, (std::vector<f32>{0.0f, 0.0f, 2.0f}));
    EXPECT_EQ(blink->m_values, (std::vector<bool>{true, false, true}));
    AnimationChannel<Vector2>* slide = Typed<Vector2>("slide");
    ASSERT_NE(slide, nullptr);
    // With @origin and @size both refused, the automatic row starts at (0,0) and moves by 1/4 for
    // each of its four keys.
    EXPECT_EQ(slide->m_values, (std::vector<Vector2>{{0.0f, 0.0f}, {0.25f, 0.0f}, {0.5f, 0.0f}, {0.75f, 0.0f}}));
    ASSERT_NE(Sprite("spot"), nullptr);
    EXPECT_EQ(Sprite("spot")->m_origin, Vector2(0.0f, 0.0f));
    EXPECT_EQ(SpriteCount(), 1u);
}

// The parser must know which files are still open, not just the one it is reading, because a table
// can come back to itself through another one. A refused include is passed over and reading goes
// on with the next line.
TEST_F(SpriteTableTest, ATableThatIncludesItselfIsReadOnceWithAWarningForEachInclude)
{
    // 58 bytes that, read again inside themselves, would make 3^17 files' worth of reads.
    const std::string table = "sprite_table\n@include x.spr\n@include x.spr\n@include x.spr\n";
    ASSERT_EQ(table.size(), 58u);
    WriteText("Sprites/x.spr", table);
    KVR_SpriteTableParser parser(ProgressCallback);
    EXPECT_EQ(parser.Load(nullptr, "x.spr"), 0);
    EXPECT_EQ(SpriteCount(), 0u);
    // Three warnings and no more show that the file was not entered again; a second reading would
    // repeat them.
    EXPECT_EQ(Warnings(),
              (std::vector<std::string>{
                  "Sprites\\x.spr: Line 2: 'x.spr' not included: it is being read already\n",
                  "Sprites\\x.spr: Line 3: 'x.spr' not included: it is being read already\n",
                  "Sprites\\x.spr: Line 4: 'x.spr' not included: it is being read already\n",
              }));

    // The same with sprites and the file named in other spellings: each sprite once.
    Messages().Clear();
    WriteTexture("sheet", 16, 16);
    WriteText("Sprites/y.spr",
              "sprite_table\nfirst sheet 0 0 16 16\n@include Y.SPR\n@include sprites/y.spr\n"
              "@include z.spr\nlast sheet 0 0 16 16\n");
    WriteText("Sprites/z.spr", "sprite_table\ninner sheet 0 0 16 16\n@include y.spr\n");
    EXPECT_EQ(parser.Load(nullptr, "y.spr"), 0);
    // Reading y.spr again from z.spr would add "first" and "last" a second time, so three sprites
    // mean one reading of each file. "last" also shows that reading went on after the includes.
    EXPECT_EQ(SpriteCount(), 3u);
    EXPECT_NE(Sprite("first"), nullptr);
    EXPECT_NE(Sprite("inner"), nullptr);
    EXPECT_NE(Sprite("last"), nullptr);
    EXPECT_EQ(Warnings(),
              (std::vector<std::string>{
                  "Sprites\\y.spr: Line 3: 'Y.SPR' not included: it is being read already\n",
                  "Sprites\\y.spr: Line 4: 'sprites/y.spr' not included: it is being read already\n",
                  "Sprites\\z.spr: Line 3: 'y.spr' not included: it is being read already\n",
              }));
}

}  // namespace
