// The engine's lights of the frame when a light is deleted: its entries leave the list
// however it is deleted, the others stay in order, and an entry that went first is not told.
#include <functional>
#include <string>
#include <vector>

#include "support/DeletionCases.h"
#include "InstancesSupport.h"

using namespace instances_test;

namespace {

// Lights one and two of a database of their own, kept of the model's, queued in turns
// (one twice, as two instances lit by it queue it).
class LightEntryTest : public InstanceTest {
protected:
    void Make()
    {
        engine->ClearLights();
        lamps = new KVR_Database("lamps");
        one = new KVR_Point_Light(lamps, nullptr, "one");
        two = new KVR_Point_Light(lamps, nullptr, "two");
        kept = new KVR_Point_Light(db, nullptr, "kept");
        for (KVR_Light* light : {one, kept, two, one}) Queue(light);
    }

    // In front of the camera.
    void Queue(KVR_Light* light)
    {
        Matrix34 at = g_matrix34_identity;
        at.SetTranslation(0.0f, 0.0f, 10.0f);
        engine->AddLight(light, &KVR_Colour::White, &at);
    }

    // The names of the queued lights, newest first; every entry names a light.
    std::vector<std::string> Queued() const
    {
        std::vector<std::string> names;
        for (const KVR_ActiveLight* entry : engine->m_active_lights) {
            EXPECT_NE(entry->m_light, nullptr);
            if (entry->m_light) names.push_back(entry->m_light->m_name);
        }
        return names;
    }

    KVR_Database* lamps = nullptr;
    KVR_Light* one = nullptr;
    KVR_Light* two = nullptr;
    KVR_Light* kept = nullptr;
};

}  // namespace

TEST_F(LightEntryTest, TheEntriesOfADeletedLightGoHoweverItIsDeleted)
{
    for (const kvr_test::DeletionWay& way : kvr_test::WaysToDelete(one, two, lamps)) {
        SCOPED_TRACE(way.name);
        Make();
        ASSERT_EQ(Queued(), (std::vector<std::string>{"one", "two", "kept", "one"}));
        way.del();
        EXPECT_EQ(Queued(),
                  way.second_kept ? (std::vector<std::string>{"two", "kept"}) : std::vector<std::string>{"kept"});
    }
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(LightEntryTest, AnEntryThatWentBeforeItsLightOrWasQueuedByHandIsNotToldOfIt)
{
    Make();
    engine->ClearLights();
    auto* byHand = new KVR_ActiveLight;
    byHand->m_light = one;
    engine->m_active_lights.push_back(byHand);
    Queue(two);
    delete one;
    EXPECT_EQ(byHand->m_light, nullptr);
    ASSERT_EQ(engine->m_active_lights.size(), 2u);
    EXPECT_EQ(engine->m_active_lights.back(), byHand);
    delete two;
    ASSERT_EQ(engine->m_active_lights.size(), 1u);
    EXPECT_EQ(engine->m_active_lights.front(), byHand);
    engine->ClearLights();
    delete kept;
    EXPECT_TRUE(engine->m_active_lights.empty());
}
