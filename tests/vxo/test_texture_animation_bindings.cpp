// The bindings of meshes to texture animations leave the lists that hold them when their mesh
// is deleted, whichever list that is and however the binding got there, and copies of them
// outside a list only let go of the mesh.
#include <functional>
#include <string>
#include <vector>

#include "support/DeletionCases.h"
#include "VxoSupport.h"

using namespace vxo_test;

namespace {

typedef decltype(g_texture_animation_bindings) Bindings;

// The animation names, front to back; every binding left names a mesh.
std::vector<std::string> Names(const Bindings& list)
{
    std::vector<std::string> names;
    for (const KVR_TextureAnimationBinding& b : list) {
        EXPECT_NE(b.m_mesh, nullptr) << b.m_animation;
        names.push_back(b.m_animation);
    }
    return names;
}

// Meshes one and two of a database of their own, kept of another.
class BindingTest : public EngineTest {
protected:
    void Make()
    {
        ships = new KVR_Database("ships");
        one = new KVR_Mesh(ships, nullptr, "one");
        two = new KVR_Mesh(ships, nullptr, "two");
        kept = new KVR_Mesh(new KVR_Database("model"), nullptr, "kept");
    }

    KVR_Database* ships = nullptr;
    KVR_Mesh* one = nullptr;
    KVR_Mesh* two = nullptr;
    KVR_Mesh* kept = nullptr;
};

}  // namespace

TEST_F(BindingTest, ABindingLeavesEveryListItIsInWhenItsMeshGoes)
{
    for (const kvr_test::DeletionWay& d : kvr_test::WaysToDelete(one, two, ships)) {
        SCOPED_TRACE(d.name);
        g_texture_animation_bindings.clear();
        Make();
        // As the exporter adds them: made, then copied in at the front.
        for (KVR_Mesh* mesh : {kept, one, two, one}) {
            KVR_TextureAnimationBinding binding;
            binding.m_mesh = mesh;
            binding.m_animation = mesh->m_name;
            g_texture_animation_bindings.push_front(binding);
        }
        g_texture_animation_bindings.front().m_animation = "one again";
        Bindings copied = g_texture_animation_bindings;
        Bindings assigned;
        assigned.push_back({kept, "replaced", 0.0f});
        assigned = g_texture_animation_bindings;
        // Spliced: the front two from the list into another; the one after the front of the
        // copy into the list.
        Bindings spliced;
        spliced.splice(spliced.end(), g_texture_animation_bindings, g_texture_animation_bindings.begin());
        spliced.splice(spliced.end(), g_texture_animation_bindings, g_texture_animation_bindings.begin());
        g_texture_animation_bindings.splice(g_texture_animation_bindings.begin(), copied, std::next(copied.begin()));
        Bindings whole;
        whole.splice(whole.end(), assigned);
        ASSERT_EQ(Names(g_texture_animation_bindings), (std::vector<std::string>{"two", "one", "kept"}));
        ASSERT_EQ(Names(spliced), (std::vector<std::string>{"one again", "two"}));
        ASSERT_EQ(Names(copied), (std::vector<std::string>{"one again", "one", "kept"}));
        ASSERT_EQ(Names(whole), (std::vector<std::string>{"one again", "two", "one", "kept"}));
        ASSERT_TRUE(assigned.empty());

        d.del();
        const std::vector<std::string> twoAndKept =
            d.second_kept ? std::vector<std::string>{"two", "kept"} : std::vector<std::string>{"kept"};
        EXPECT_EQ(Names(g_texture_animation_bindings), twoAndKept);
        EXPECT_EQ(Names(whole), twoAndKept);
        EXPECT_EQ(Names(spliced), d.second_kept ? std::vector<std::string>{"two"} : std::vector<std::string>{});
        EXPECT_EQ(Names(copied), (std::vector<std::string>{"kept"}));
        EXPECT_TRUE(assigned.empty());
        delete kept;
        EXPECT_EQ(g_texture_animation_bindings.size(), twoAndKept.size() - 1);
        EXPECT_EQ(whole.size(), twoAndKept.size() - 1);
        EXPECT_TRUE(copied.empty());
    }
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(BindingTest, ABindingInAListIsToldOfTheMeshItNamesNow)
{
    Make();
    g_texture_animation_bindings.push_back({one, "first", 0.0f});
    g_texture_animation_bindings.push_back({one, "second", 0.0f});
    g_texture_animation_bindings.front().m_mesh = two;
    *std::next(g_texture_animation_bindings.begin()) = KVR_TextureAnimationBinding(kept, "kept", 0.5f);
    delete one;
    EXPECT_EQ(Names(g_texture_animation_bindings), (std::vector<std::string>{"first", "kept"}));
    delete two;
    EXPECT_EQ(Names(g_texture_animation_bindings), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(g_texture_animation_bindings.front().m_phase, 0.5f);
    delete kept;
    EXPECT_TRUE(g_texture_animation_bindings.empty());
}

TEST_F(BindingTest, ABindingOutsideAListOutlivesTheListAndLetsGoOfItsMesh)
{
    Make();
    KVR_TextureAnimationBinding alone(one, "alone", 0.0f);
    Bindings* list = new Bindings;
    list->push_back({one, "listed", 0.25f});
    KVR_TextureAnimationBinding copy = list->front();
    KVR_TextureAnimationBinding assigned;
    assigned = list->front();
    std::vector<KVR_TextureAnimationBinding> copies(list->begin(), list->end());
    delete list;
    delete one;
    for (const KVR_TextureAnimationBinding* b : {&alone, &copy, &assigned, &copies[0]}) EXPECT_EQ(b->m_mesh, nullptr);
    EXPECT_EQ(copy.m_animation, "listed");
    EXPECT_EQ(copies[0].m_phase, 0.25f);
}
