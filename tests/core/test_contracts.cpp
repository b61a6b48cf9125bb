// The engine's contracts where breaking them would corrupt memory: an engine object deleted
// from a message callback, or made, referred to or deleted on a thread that does not run
// the engine, ends the program with a report before anything is read after it was freed.
#include <thread>

#include "CoreSupport.h"

using namespace core_test;

namespace {

KVR_DatabaseElement* g_victim = nullptr;
KVR_Database* g_victim_database = nullptr;

void DeleteTheVictim(const char*) { delete g_victim; }
void DeleteTheVictimDatabase(const char*) { delete g_victim_database; }

class ContractTest : public EngineTest {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EngineTest::SetUp();
        db = new KVR_Database("model");
    }
    KVR_Database* db = nullptr;
};

TEST_F(ContractTest, AMessageCallbackThatDeletesEndsTheProgramWithAReport)
{
    g_victim = new KVR_Node(db, nullptr, "hull", true);
    engine->m_error_callback = DeleteTheVictim;
    EXPECT_DEATH(ReportError("Couldn't demand load texture %s", "hull"),
                 "contract broken : Element \"hull\" deleted from a message or vertex callback");
    g_victim_database = db;
    engine->m_warning_callback = DeleteTheVictimDatabase;
    EXPECT_DEATH(ReportWarning("anything"), "Database \"model\" deleted from a message or vertex callback");
    // Outside a callback the same deletions are sound.
    InstallCapture(engine);
    delete g_victim;
    delete db;
}

TEST_F(ContractTest, EngineObjectsUsedOnAnotherThreadEndTheProgramWithAReport)
{
    KVR_Node* node = new KVR_Node(db, nullptr, "hull", true);
    const auto onAnotherThread = [](auto work) {
        std::thread t(work);
        t.join();
    };
    EXPECT_DEATH(onAnotherThread([&] { new KVR_Node(db, nullptr, "made", true); }),
                 "Element \"made\" used on a thread that does not run the engine");
    EXPECT_DEATH(onAnotherThread([&] { KVR_Ref<KVR_Node> ref(node); }), "Reference \"\" used on a thread");
    EXPECT_DEATH(onAnotherThread([&] { delete node; }), "Element \"hull\" used on a thread");
    EXPECT_DEATH(onAnotherThread([&] { delete db; }), "Database \"model\" used on a thread");
    EXPECT_DEATH(onAnotherThread([] { KVR_Instance instance; }), "Instance \"\" used on a thread");
    delete node;
}

}  // namespace
