// The engine's contracts where breaking them would corrupt memory: an engine object deleted
// from a message callback, or made, referred to or deleted on a thread that does not run
// the engine, ends the program with a report before anything of it is destroyed; so does a
// reference changed on such a thread, also one the system gives the id of the engine's thread
// once that has ended. An exit, from a callback or another thread, is no such use, whichever
// statics it destroys.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

#include <gmock/gmock.h>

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

// Destroyed pieces say so on standard error, where the contract report goes too.
class NoisyNode : public KVR_Node {
public:
    NoisyNode(KVR_Database* db, const char* name) : KVR_Node(db, nullptr, name, true) {}
    ~NoisyNode() override { std::fprintf(stderr, "destroyed %s\n", m_name); }
};

class NoisyInstance : public KVR_Instance {
public:
    ~NoisyInstance() override { std::fputs("destroyed instance\n", stderr); }
};

class NoisyHolder : public KVR_Holder {
public:
    void LetGoOf(const KVR_Going&) noexcept override { std::fputs("destroyed: a holder was told\n", stderr); }
};

std::function<void()> g_breach;
void BreachInCallback(const char*) { g_breach(); }

TEST_F(ContractTest, ABrokenDeletionEndsTheProgramBeforeAnythingOfItIsDestroyed)
{
    KVR_Node* hull = new NoisyNode(db, "hull");
    KVR_Node* mast = new NoisyNode(db, "mast");
    KVR_Instance* instance = new NoisyInstance;
    NoisyHolder holder;
    KVR_Ref<KVR_Node> watched(holder, mast);
    const struct {
        const char* label;
        std::function<void()> breach;
        const char* report;
    } cases[] = {
        {"an element", [&] { delete hull; }, "Element \"hull\""},
        {"elements together",
         [&] {
             KVR_DatabaseElement::DeleteTogether({mast, hull});
         },
         "Element \"mast\""},
        {"a database", [&] { delete db; }, "Database \"model\""},
        {"an instance", [&] { delete instance; }, "Instance \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        g_breach = c.breach;
        engine->m_error_callback = BreachInCallback;
        EXPECT_DEATH(ReportError("anything"),
                     testing::AllOf(testing::HasSubstr(std::string(c.report) + " deleted from a message or vertex"),
                                    testing::Not(testing::HasSubstr("destroyed"))));
        InstallCapture(engine);
        EXPECT_DEATH(std::thread(c.breach).join(),
                     testing::AllOf(testing::HasSubstr(std::string(c.report) + " used on a thread"),
                                    testing::Not(testing::HasSubstr("destroyed"))));
    }
    delete instance;
    delete hull;
    delete mast;
}

TEST_F(ContractTest, ReferencesChangedOnAnotherThreadEndTheProgramWithAReport)
{
    KVR_Node* hull = new KVR_Node(db, nullptr, "hull", true);
    KVR_Node* mast = new KVR_Node(db, nullptr, "mast", true);
    NoisyHolder holder;
    const struct {
        const char* label;
        std::function<void(KVR_Ref<KVR_Node>&)> change;
    } cases[] = {
        {"pointed at another element", [&](KVR_Ref<KVR_Node>& ref) { ref = mast; }},
        {"cleared", [](KVR_Ref<KVR_Node>& ref) { ref = nullptr; }},
        {"moved", [](KVR_Ref<KVR_Node>& ref) { KVR_Ref<KVR_Node> taken(std::move(ref)); }},
        {"destroyed", [](KVR_Ref<KVR_Node>& ref) { ref.~KVR_Ref(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        KVR_Ref<KVR_Node> plain(hull);
        KVR_Ref<KVR_Node> held(holder, hull);
        EXPECT_DEATH(std::thread([&] { c.change(plain); }).join(), "Reference \"\" used on a thread");
        EXPECT_DEATH(std::thread([&] { c.change(held); }).join(), "Reference \"\" used on a thread");
    }
    // On the engine's own thread the same changes are sound.
    KVR_Ref<KVR_Node> ref(holder, hull);
    ref = mast;
    EXPECT_EQ(ref.get(), mast);
    ref = nullptr;
    EXPECT_EQ(ref.get(), nullptr);
    delete hull;
    delete mast;
}

TEST_F(ContractTest, AnEngineMadeOnAnotherThreadWhereOneOfThisThreadWasIsNotTakenForIt)
{
    KVR_Node* hull = new KVR_Node(db, nullptr, "hull", true);
    // The second engine takes the first one's place in memory.
    alignas(KVR_GraphicsEngine) static unsigned char storage[sizeof(KVR_GraphicsEngine)];
    EXPECT_DEATH(
        {
            (new (storage) KVR_GraphicsEngine("first", nullptr))->~KVR_GraphicsEngine();
            std::thread([] { new (storage) KVR_GraphicsEngine("second", nullptr); }).join();
            g_graphics_engine = std::launder(reinterpret_cast<KVR_GraphicsEngine*>(storage));
            KVR_Ref<KVR_Node> ref(hull);
        },
        "Reference \"\" used on a thread that does not run the engine");
    delete hull;
}

// The system gives a thread made once another has ended that one's id: the engine's thread is
// not taken to be back.
TEST_F(ContractTest, AThreadGivenTheIdOfTheEnginesThreadOnceThatHasEndedIsNotItsThread)
{
    EXPECT_DEATH(
        {
            KVR_Node* hull = nullptr;
            std::thread::id made_on;
            std::thread([&] {
                g_graphics_engine = new KVR_GraphicsEngine("worker", nullptr);
                hull = new KVR_Node(new KVR_Database("worker's"), nullptr, "hull", true);
                made_on = std::this_thread::get_id();
            }).join();
            bool deleted = false;
            for (int i = 0; i < 100 && !deleted; ++i) {
                std::thread([&] {
                    if (std::this_thread::get_id() != made_on) return;
                    delete hull;
                    deleted = true;
                }).join();
            }
            if (!deleted) std::fputs("no thread was given the id\n", stderr);
        },
        "Element \"hull\" used on a thread that does not run the engine");
}

void ExitAtOnce(const char*) { std::exit(0); }

TEST_F(ContractTest, AnExitFromACallbackOrAnotherThreadEndsTheProgramQuietly)
{
    KVR_Node* hull = new KVR_Node(db, nullptr, "hull", true);
    // The instance DrawElement draws through is a static, destroyed by the exit.
    EXPECT_EXIT(
        {
            db->m_root = hull;
            db->DrawElement(g_matrix34_identity);
            engine->m_error_callback = ExitAtOnce;
            ReportError("the last word");
        },
        testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("contract broken")));
    // A texture animation binding lives in a list of the engine's that the exit destroys.
    EXPECT_EXIT(
        {
            auto* mesh = new KVR_Mesh(db, nullptr, "scrolling");
            g_texture_animation_bindings.emplace_back(mesh, "scroll", 0.0f);
            std::thread([] { std::exit(0); }).join();
        },
        testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("contract broken")));
    delete hull;
}

// An application's static made after the engine, which owns a database and a reference: its
// destruction at exit comes before anything the engine could have registered for the exit.
struct Keeper {
    KVR_Database* db = new KVR_Database("kept");
    KVR_Ref<KVR_Node> hull;
    ~Keeper() { delete db; }
};

TEST_F(ContractTest, AnExitEndsTheProgramQuietlyAlsoWithStaticsOfTheApplicationMadeAfterTheEngine)
{
    KVR_Node* hull = new KVR_Node(db, nullptr, "hull", true);
    EXPECT_EXIT(
        {
            static Keeper keeper;
            keeper.hull = hull;
            engine->m_error_callback = ExitAtOnce;
            ReportError("the last word");
        },
        testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("contract broken")));
    EXPECT_EXIT(
        {
            static Keeper keeper;
            keeper.hull = hull;
            std::thread([] { std::exit(0); }).join();
        },
        testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("contract broken")));
    delete hull;
}

}  // namespace
