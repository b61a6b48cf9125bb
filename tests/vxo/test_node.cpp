// Nodes: linking and order, the identity flag, world matrices with and without the cache,
// face counting, bounds, and the tree writer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VxoSupport.h"

using vxo_test::Bytes;
using vxo_test::ChildNames;
using vxo_test::EngineTest;
using vxo_test::Messages;
using vxo_test::ReadFileBytes;
using vxo_test::Translation;

namespace {

// A node with points of its own and faces of its own, as meshes have.
class PointNode : public KVR_Node {
public:
    // The points are in the node's own space. The node is built with a matrix cache, and its face
    // count is 0 unless given.
    PointNode(KVR_Database* db, KVR_Node* parent, const char* name, std::vector<Vector3> pts, int faces = 0)
        : KVR_Node(db, parent, name, true), points(std::move(pts)), faces(faces)
    {
    }
    // Appends to out without clearing it, so that one vector can gather the points of a whole
    // tree.
    void CollectVertices(std::vector<Vector3>& out, const Matrix34& world) override
    {
        for (const Vector3& p : points) out.push_back(TransformPoint(p, world));
    }
    // The base class counts the faces below this node and the node's own are added afterwards.
    // That is why a node marked KVR_NODE_NO_DESCENT still counts its own faces while those of its
    // children drop out.
    int CountFaces(int level) override { return KVR_Node::CountFaces(level) + faces; }
    std::vector<Vector3> points;
    int faces;
};

// A plain node that reports whatever type number it is given, so the type written to a file can be
// tested without building a real element of that type.
class TypedNode : public KVR_Node {
public:
    TypedNode(KVR_Database* db, KVR_Node* parent, const char* name, int type)
        : KVR_Node(db, parent, name, true), type(type)
    {
    }
    int GetType() override { return type; }
    int type;
};

// Gives each test an empty database of its own, apart from the engine's global one, so that list
// counts and written files hold just what the test made.
class NodeTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first: it makes the engine current, and the database created
        // next belongs to that engine.
        EngineTest::SetUp();
        db = new KVR_Database("nodes");
    }
    KVR_Database* db = nullptr;  // the engine deletes it
};

// Covers what the constructor sets up and what Detach undoes: flags, cache storage, the database
// list and the links to parent and siblings.
TEST_F(NodeTest, ConstructionLinksIntoTheDatabaseAndTheParent)
{
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    EXPECT_EQ(root->m_database, db);
    // The flags are compared whole. A new node has an identity local matrix and says so; the last
    // constructor argument adds both the cache flag and the cache storage, and without it the
    // cache pointer stays null.
    EXPECT_EQ(root->m_flags, u32{KVR_NODE_LOCAL_IDENTITY | KVR_NODE_CACHE_ENABLED});
    EXPECT_NE(root->m_world_cache, nullptr);
    KVR_Node* plain = new KVR_Node(db, nullptr, "plain", false);
    EXPECT_EQ(plain->m_flags, u32{KVR_NODE_LOCAL_IDENTITY});
    EXPECT_EQ(plain->m_world_cache, nullptr);
    EXPECT_EQ(plain->GetType(), 0);
    EXPECT_FALSE(plain->IsMesh());

    new KVR_Node(db, root, "c1", true);
    KVR_Node* c2 = new KVR_Node(db, root, "c2", true);
    new KVR_Node(db, root, "c3", true);
    // A new child goes to the front of the list, so the children run in the reverse of the order
    // they were made.
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"c3", "c2", "c1"}));
    EXPECT_EQ(c2->m_parent, root);
    // The five are root, plain, c1, c2 and c3: parentless nodes and children are counted in the
    // same list.
    EXPECT_EQ(db->m_list_counts[KVR_LIST_NODES], 5u);

    c2->Detach();
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"c3", "c1"}));
    EXPECT_EQ(c2->m_parent, nullptr);
    EXPECT_EQ(c2->m_next_sibling, nullptr);
    // A null child is ignored and leaves the list as it was.
    root->AddChild(nullptr);
    EXPECT_EQ(ChildNames(root).size(), 2u);

    // Without a database the node goes into the engine's global one.
    KVR_Node* inGlobal = new KVR_Node(nullptr, nullptr, "g", true);
    EXPECT_EQ(inGlobal->m_database, global);
}

// Removal is tried at both ends and in the middle of the sibling list, since each position changes
// different links: the parent's first-child pointer, the previous node's next pointer, the next
// node's previous pointer.
TEST_F(NodeTest, AnyChildLeavesItsParentAloneAndAMovedChildLeavesItsOldParent)
{
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    KVR_Node* other = new KVR_Node(db, nullptr, "other", true);
    std::vector<KVR_Node*> c;
    for (const char* name : {"c1", "c2", "c3", "c4", "c5"}) c.push_back(new KVR_Node(db, root, name, true));
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"c5", "c4", "c3", "c2", "c1"}));
    // The oldest, the newest and one between, detached or deleted.
    c[0]->Detach();
    // The vector keeps the deleted pointers, so c[4] and c[2] must not be used from here on. What
    // is left under root is c4 and c2.
    delete c[4];
    delete c[2];
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"c4", "c2"}));
    EXPECT_EQ(c[0]->m_parent, nullptr);
    // A child given to another parent leaves the first.
    other->AddChild(c[3]);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"c2"}));
    EXPECT_EQ(ChildNames(other), (std::vector<std::string>{"c4"}));
    EXPECT_EQ(c[3]->m_parent, other);
    root->AddChild(c[0]);
    // c[3] still belongs to other here, and AddChild takes it out of there without a Detach. Root
    // holds c2, then c1 goes in front of it, then c4 in front of both.
    root->AddChild(c[3]);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"c4", "c1", "c2"}));
    EXPECT_TRUE(ChildNames(other).empty());
    delete c[1];
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"c4", "c1"}));
    // c2 was the tail, so after its deletion c1 is the last and must not point at freed memory.
    EXPECT_EQ(c[0]->m_next_sibling, nullptr);
    EXPECT_EQ(c[3]->m_previous_sibling, nullptr);
}

// Deleting a database deletes its nodes, while links from nodes of another database may still
// point at them. Each pass builds one such tree over two databases, deletes one and then walks
// what is left; a link not cut would lead into freed memory.
TEST_F(NodeTest, ADatabaseThatGoesWholeCutsTheLinksOfTreesThatLeaveIt)
{
    // The ways a tree comes to span two databases, a node moved into another list of the
    // other database among them. In each, once the database goes, the other's nodes are
    // walked for world matrices and bounds as a tree of their own.
    enum Way {
        kParentHereChildThere,
        kParentThereChildHere,
        kChildMovedThere,
        kChildMovedIntoAnotherList,
        kParentMovedIntoAnotherList
    };
    for (Way way : {kParentHereChildThere, kParentThereChildHere, kChildMovedThere, kChildMovedIntoAnotherList,
                    kParentMovedIntoAnotherList}) {
        SCOPED_TRACE(way);
        KVR_Database* kept = new KVR_Database("kept");
        KVR_Database* gone = new KVR_Database("gone");
        Matrix34 w;
        if (way == kParentHereChildThere) {
            KVR_Node* root = new KVR_Node(kept, nullptr, "root", true);
            kept->m_root = root;
            new PointNode(kept, root, "older", {Vector3(1, 0, 0)});
            // Made between older and newer, this node sits between them in the sibling list, so
            // its deletion has to join the two neighbours.
            new KVR_Node(gone, root, "away", true);
            KVR_Node* newer = new PointNode(kept, root, "newer", {Vector3(0, 2, 0)});
            newer->SetLocalMatrix(Translation(0, 0, 5));
            delete gone;
            EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"newer", "older"}));
            EXPECT_EQ(newer->GetWorldMatrix(w), Translation(0, 0, 5));
        } else if (way == kParentThereChildHere) {
            KVR_Node* away = new KVR_Node(gone, nullptr, "away", true);
            // The large offset would show in the result if the deleted parent were still applied:
            // below would come out at (100, 10, 1) instead of (0, 10, 1).
            away->SetLocalMatrix(Translation(100, 0, 0));
            KVR_Node* top = new PointNode(kept, away, "top", {Vector3(1, 0, 0)});
            // Made after top, this node stands in front of it in the list, so top also has a
            // previous-sibling link that must be cut.
            new KVR_Node(gone, away, "beside", true);
            KVR_Node* below = new PointNode(kept, top, "below", {Vector3(0, 2, 0)});
            top->SetLocalMatrix(Translation(0, 10, 0));
            below->SetLocalMatrix(Translation(0, 0, 1));
            kept->m_root = top;
            delete gone;
            EXPECT_EQ(top->m_parent, nullptr);
            EXPECT_EQ(top->m_next_sibling, nullptr);
            EXPECT_EQ(top->m_previous_sibling, nullptr);
            EXPECT_EQ(below->GetWorldMatrix(w), Translation(0, 10, 1));
        } else if (way == kChildMovedIntoAnotherList) {
            KVR_Node* root = new KVR_Node(kept, nullptr, "root", true);
            kept->m_root = root;
            new PointNode(kept, root, "older", {Vector3(1, 0, 0)});
            KVR_Node* away = new KVR_Node(kept, root, "away", true);
            KVR_Node* newer = new PointNode(kept, root, "newer", {Vector3(0, 2, 0)});
            // Unlink and Link change the database list that holds the node and leave its place in
            // the tree alone. The node is still a child of root, although deleting the other
            // database now deletes it.
            away->Unlink();
            away->Link(gone, KVR_LIST_SPARE);
            delete gone;
            EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"newer", "older"}));
            // ChildNames follows the next pointers alone, so the backward link is checked
            // separately.
            EXPECT_EQ(newer->m_next_sibling->m_previous_sibling, newer);
        } else if (way == kParentMovedIntoAnotherList) {
            KVR_Node* away = new KVR_Node(kept, nullptr, "away", true);
            away->SetLocalMatrix(Translation(100, 0, 0));
            KVR_Node* top = new PointNode(kept, away, "top", {Vector3(1, 0, 0)});
            KVR_Node* below = new PointNode(kept, top, "below", {Vector3(0, 2, 0)});
            top->SetLocalMatrix(Translation(0, 10, 0));
            below->SetLocalMatrix(Translation(0, 0, 1));
            kept->m_root = top;
            // Here it is the parent that changes databases, and not into the node list but the
            // spare one. Cutting the links must therefore not depend on which list a node was in.
            away->Unlink();
            away->Link(gone, KVR_LIST_SPARE);
            delete gone;
            EXPECT_EQ(top->m_parent, nullptr);
            EXPECT_EQ(below->GetWorldMatrix(w), Translation(0, 10, 1));
        } else {
            KVR_Node* root = new KVR_Node(gone, nullptr, "root", true);
            root->SetLocalMatrix(Translation(100, 0, 0));
            KVR_Node* moved = new PointNode(gone, root, "moved", {Vector3(1, 0, 0)});
            KVR_Node* below = new PointNode(gone, moved, "below", {Vector3(0, 2, 0)});
            below->SetLocalMatrix(Translation(0, 0, 1));
            // Both nodes have to be moved. Had below stayed behind, it would have been deleted
            // with the other database and moved would have no children.
            for (KVR_Node* n : {moved, below}) {
                n->Unlink();
                n->Link(kept, KVR_LIST_NODES);
            }
            kept->m_root = moved;
            delete gone;
            EXPECT_EQ(moved->m_parent, nullptr);
            EXPECT_EQ(ChildNames(moved), (std::vector<std::string>{"below"}));
            EXPECT_EQ(below->GetWorldMatrix(w), Translation(0, 0, 1));
        }
        // The bounds are gathered by walking down from m_root, so a radius above zero shows that
        // the points of the surviving nodes were reached.
        kept->CalculateBounds();
        EXPECT_GT(kept->m_sphere.radius, 0.0f);
        delete kept;
    }
    EXPECT_TRUE(Messages().errors.empty());
}

// The flag is decided element by element with a tolerance. In f32, 1 + 0.001 comes to about
// 1.00100005, a little more than a thousandth away from 1, and must still be accepted, so the
// comparison needs a margin above 0.001f itself.
TEST_F(NodeTest, LocalIdentityFlagAllowsAThousandthEitherWay)
{
    struct Case {
        const char* label;
        int element;
        f32 delta;
        bool identity;
    };
    const Case cases[] = {
        {"exact", 0, 0.0f, true},
        {"diagonal +0.001", 4, 0.001f, true},
        {"diagonal -0.001", 8, -0.001f, true},
        {"off-diagonal +0.001", 1, 0.001f, true},
        {"translation -0.001", 11, -0.001f, true},
        {"diagonal +0.0011", 0, 0.0011f, false},
        {"off-diagonal -0.0011", 5, -0.0011f, false},
        {"translation 1", 9, 1.0f, false},
    };
    KVR_Node* n = new KVR_Node(db, nullptr, "n", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Matrix34 m = g_matrix34_identity;
        // Elements 0, 4 and 8 are the diagonal, 9 to 11 the translation, and the rest are zero in
        // the identity.
        m.m[c.element] += c.delta;
        n->SetLocalMatrix(m);
        EXPECT_EQ((n->m_flags & KVR_NODE_LOCAL_IDENTITY) != 0, c.identity);
        // The matrix is kept exactly as given, even when the flag calls it an identity; it is not
        // snapped to one.
        EXPECT_EQ(n->GetLocalMatrix(), m);
    }
    n->SetLocalMatrix(g_matrix34_identity);
    // SetMatrix clears the flag without testing the matrix, even for an exact identity, and so
    // does EditLocalMatrix below. SetLocalMatrix is the call that tests it and can set the flag
    // again.
    n->SetMatrix(g_matrix34_identity);
    EXPECT_EQ(n->m_flags & KVR_NODE_LOCAL_IDENTITY, 0u);
    n->SetLocalMatrix(g_matrix34_identity);
    n->EditLocalMatrix();
    EXPECT_EQ(n->m_flags & KVR_NODE_LOCAL_IDENTITY, 0u);
}

// A node's cache holds the product of the local matrices from the node up to, but not including,
// the root. Moving the root therefore needs no invalidation, while a change to a node in between
// is not noticed by caches already filled.
TEST_F(NodeTest, WorldMatrixComposesUpToTheRootAndCachesAllButTheRoot)
{
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    KVR_Node* child = new KVR_Node(db, root, "child", true);
    KVR_Node* grand = new KVR_Node(db, child, "grand", true);
    root->SetLocalMatrix(Translation(100, 0, 0));
    child->SetLocalMatrix(Translation(0, 10, 0));
    grand->SetLocalMatrix(Translation(0, 0, 1));

    Matrix34 w;
    EXPECT_EQ(root->GetWorldMatrix(w), Translation(100, 0, 0));
    // This call fills the cache of grand with (0, 10, 1), the root's 100 being added outside it.
    EXPECT_EQ(grand->GetWorldMatrix(w), Translation(100, 10, 1));
    EXPECT_NE(grand->m_flags & KVR_NODE_CACHE_VALID, 0u);

    // The cache keeps the child's old matrix; the root is applied afresh.
    child->SetLocalMatrix(Translation(0, 20, 0));
    root->SetLocalMatrix(Translation(200, 0, 0));
    // The cached (0, 10, 1) is combined with the root's new 200. The child's new 20 does not
    // appear, because setting a local matrix leaves the caches of the nodes below it valid.
    EXPECT_EQ(grand->GetWorldMatrix(w), Translation(200, 10, 1));
    Vector3 p;
    EXPECT_EQ(grand->GetWorldPosition(p), Vector3(200, 10, 1));

    // Without caches the change below the root is seen.
    root->ClearMatrixCacheTree();
    // Clearing reaches the whole tree, frees the storage and turns caching off, so the next
    // request walks the chain again and finds 200, 20 and 1.
    EXPECT_EQ(grand->m_world_cache, nullptr);
    EXPECT_EQ(grand->m_flags & KVR_NODE_CACHE_ENABLED, 0u);
    EXPECT_EQ(grand->GetWorldMatrix(w), Translation(200, 20, 1));

    // Identity locals are skipped but do not change the product.
    KVR_Node* plain = new KVR_Node(db, grand, "plain", false);
    EXPECT_EQ(plain->GetWorldMatrix(w), Translation(200, 20, 1));
}

// Names are compared ignoring case, which makes Twin and twin the same name. They are placed at
// different depths so that the result shows the order of the search.
TEST_F(NodeTest, SearchesAndAncestry)
{
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    KVR_Node* a = new KVR_Node(db, root, "a", true);
    KVR_Node* deep = new KVR_Node(db, a, "Twin", true);
    KVR_Node* b = new KVR_Node(db, root, "twin", true);
    KVR_Node* other = new KVR_Node(db, nullptr, "other", true);

    // Children are searched newest first, each completely before the next.
    EXPECT_EQ(root->FindDescendant("TWIN"), b);
    EXPECT_EQ(a->FindDescendant("twin"), deep);
    // The search for a descendant starts with the node itself.
    EXPECT_EQ(root->FindDescendant("root"), root);
    EXPECT_EQ(root->FindDescendant("none"), nullptr);
    EXPECT_EQ(root->FindChild("A"), a);
    // FindChild looks at direct children, so the deeper Twin under a is not a candidate.
    EXPECT_EQ(root->FindChild("Twin"), b);
    EXPECT_EQ(a->FindChild("root"), nullptr);

    EXPECT_TRUE(deep->IsDescendantOf(root));
    // A node counts as its own descendant.
    EXPECT_TRUE(deep->IsDescendantOf(deep));
    EXPECT_FALSE(root->IsDescendantOf(deep));
    EXPECT_FALSE(deep->IsDescendantOf(other));
    EXPECT_TRUE(Messages().errors.empty());
    // A null ancestor gives false and reports an error, but does not stop the program.
    EXPECT_FALSE(deep->IsDescendantOf(nullptr));
    EXPECT_EQ(Messages().errors.size(), 1u);  // the assertion report
}

// Root has no faces of its own, so its count is 3 + 5 + 7 = 15. Marking a takes away the 5 below
// it and leaves 10; marking root cuts off both branches and leaves 0.
TEST_F(NodeTest, FaceCountStopsAtNoDescent)
{
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    PointNode* a = new PointNode(db, root, "a", {}, 3);
    new PointNode(db, a, "a1", {}, 5);
    new PointNode(db, root, "b", {}, 7);
    EXPECT_EQ(root->CountFaces(0), 15);
    a->m_flags |= KVR_NODE_NO_DESCENT;
    EXPECT_EQ(root->CountFaces(0), 10);  // a's own faces still count; a1 does not
    root->m_flags |= KVR_NODE_NO_DESCENT;
    EXPECT_EQ(root->CountFaces(0), 0);
    EXPECT_TRUE(Messages().errors.empty());
    // A negative level is reported as an error and the call still returns.
    root->CountFaces(-1);
    EXPECT_EQ(Messages().errors.size(), 1u);
}

// The bounds are in the root's own space: matrices below the root are applied, the root's is not.
TEST_F(NodeTest, BoundsIgnoreTheRootMatrixAndAreZeroWithoutPoints)
{
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    // The nines show that a tree without points overwrites both results with zeros and does not
    // leave them as they were.
    BoundingSphere sphere{{9, 9, 9}, 9};
    BoundingBox box{{9, 9, 9}, {9, 9, 9}};
    root->ComputeBounds(&sphere, &box);
    EXPECT_EQ(sphere.centre, ZERO_VECTOR3);
    EXPECT_EQ(sphere.radius, 0.0f);
    EXPECT_EQ(box.min, ZERO_VECTOR3);
    EXPECT_EQ(box.max, ZERO_VECTOR3);

    root->SetLocalMatrix(Translation(1000, 1000, 1000));
    KVR_Node* arm = new KVR_Node(db, root, "arm", true);
    arm->SetLocalMatrix(Translation(10, 0, 0));
    PointNode* tip = new PointNode(db, arm, "tip", {{0, 0, 0}, {0, 2, 0}});
    tip->m_flags |= KVR_NODE_HIDDEN;  // hidden nodes count for bounds
    new PointNode(db, root, "own", {{-1, 0, 0}});
    root->ComputeBounds(&sphere, &box);
    EXPECT_EQ(box.min, Vector3(-1, 0, 0));
    // The arm moves the tip's points to (10, 0, 0) and (10, 2, 0). With the point at (-1, 0, 0)
    // they give these corners, without a trace of the root's 1000.
    EXPECT_EQ(box.max, Vector3(10, 2, 0));
    // The points (-1, 0, 0) and (10, 2, 0) are about 11.18 apart, so a sphere holding both needs a
    // radius of at least 5.59.
    EXPECT_GT(sphere.radius, 5.0f);
    // Either result may be left out, or both.
    root->ComputeBounds(nullptr, nullptr);
}

TEST_F(NodeTest, WriteTreeWritesParentsFirstAndChildrenOldestFirst)
{
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    KVR_Node* a = new KVR_Node(db, root, "a", true);
    new KVR_Node(db, a, "a1", true);
    // Its record carries the type number 12. As a TypedNode adds nothing when written, the record
    // ends after the matrix like that of a plain node.
    new TypedNode(db, root, "def", KVR_ELEMENT_EMITTER_DEFINITION);
    a->SetLocalMatrix(Translation(1, 2, 3));

    const std::string path = tmp / "tree.bin";
    KVR_BinaryFileStream s;
    ASSERT_EQ(s.OpenWrite(path.c_str()), 0);
    root->WriteTree(s);
    s.Close();

    // The child list runs def, a; the file lists them as they were attached, as the reader
    // attaches them again.
    Bytes want;
    want.Node(0, "root", nullptr).Node(0, "a", "root", Translation(1, 2, 3)).Node(0, "a1", "a").Node(12, "def", "root");
    EXPECT_EQ(ReadFileBytes(path), want.b);
    // One message is logged for each record, in the order of the file.
    EXPECT_EQ(
        Messages().infos,
        (std::vector<std::string>{"Writing node: root", "Writing node: a", "Writing node: a1", "Writing node: def"}));
}

// With a stack frame for each level, a chain of 20000 nodes could exhaust the stack. The tree
// walks called here therefore have to keep their place in some other way, and a change that brings
// recursion back is meant to fail in this test.
TEST_F(NodeTest, DeepHierarchiesAreWalkedWithoutRecursion)
{
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    KVR_Node* n = root;
    // Each node becomes the parent of the next, so n ends as the deepest one. Caches are left out
    // for these nodes.
    for (int i = 0; i < 20000; ++i) n = new KVR_Node(db, n, "n", false);
    new PointNode(db, n, "leaf", {{1, 2, 3}});
    BoundingBox box;
    root->ComputeBounds(nullptr, &box);
    EXPECT_EQ(box.max, Vector3(1, 2, 3));
    EXPECT_EQ(root->SetupLODControls(), 0);
    EXPECT_EQ(root->FindDescendant("leaf")->m_parent, n);
    root->ClearMatrixCacheTree();
    const std::string path = tmp / "deep.bin";
    KVR_BinaryFileStream s;
    ASSERT_EQ(s.OpenWrite(path.c_str()), 0);
    root->WriteTree(s);
    s.Close();
    // The flag is read after Close, when all 20002 records have been handed over: root, the chain
    // and the leaf.
    EXPECT_FALSE(s.m_failed);
}

TEST_F(NodeTest, DrawWithMatrixSetsTheDrawingMatricesWithTheInstanceScale)
{
    class Recorder : public KVR_Node {
    public:
        using KVR_Node::KVR_Node;
        // The global matrix is copied during the call, since that is when it has to be right for
        // drawing.
        void Draw() override { seen = g_world_matrix; }
        Matrix34 seen{};
    };
    Recorder* r = new Recorder(db, nullptr, "r", true);
    const Matrix34 world = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7}};
    r->DrawWithMatrix(world);
    EXPECT_EQ(r->seen, world);
    engine->m_instance_scaled = true;
    engine->m_instance_scale = Vector3(2, 3, 4);
    r->DrawWithMatrix(world);
    // The instance scale turns the diagonal 1, 1, 1 into 2, 3, 4 and leaves the translation 5, 6,
    // 7 alone, so a scaled instance stays where it was placed.
    EXPECT_EQ(r->seen, (Matrix34{{2, 0, 0, 0, 3, 0, 0, 0, 4, 5, 6, 7}}));
    engine->m_instance_scaled = false;
}

}  // namespace
