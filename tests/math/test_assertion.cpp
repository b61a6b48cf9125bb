// Assertions of the math and bounding-volume operations reach the engine's error callback
// and the operation carries on.
#include <string>
#include <vector>

#include "CalculateBoundingSphere.h"
#include "KVR_GraphicsEngine.h"
#include "MathSupport.h"
#include "support/TestSupport.h"

namespace {

using kvr_test::Messages;

class MathAssertions : public ::testing::Test {
protected:
    // Messages are shared between tests, so older reports are dropped first. The capture is in
    // place before the engine becomes the global one.
    void SetUp() override
    {
        Messages().Clear();
        engine_ = new KVR_GraphicsEngine("math", nullptr);
        kvr_test::InstallCapture(engine_);
        g_graphics_engine = engine_;
    }
    void TearDown() override
    {
        delete engine_;
        g_graphics_engine = nullptr;
    }
    // The file line of every captured assertion report.
    std::vector<std::string> AssertionFiles() const
    {
        // Each report must open with the fixed assertion heading; the file name is then cut out of
        // it. EXPECT is used because the ASSERT macros cannot stand in a function that returns a
        // value.
        std::vector<std::string> files;
        for (const std::string& e : Messages().errors) {
            EXPECT_EQ(e.rfind("ASSERTION FAILED:   (null)\n\nLine: ", 0), 0u) << e;
            const size_t at = e.find("\nFile: ");
            // Starts at at + 1 to step over the newline that opens the match itself.
            const size_t end = e.find('\n', at + 1);
            // The marker "\nFile: " is 7 characters long. With at = 40 and the name Math\Math3D,
            // end is 58, so 58 - 40 - 7 = 11 characters are taken from 47.
            if (at != std::string::npos && end != std::string::npos) files.push_back(e.substr(at + 7, end - at - 7));
        }
        return files;
    }
    KVR_GraphicsEngine* engine_ = nullptr;
};

TEST_F(MathAssertions, DegenerateInputsAreReportedAndTheOperationCarriesOn)
{
    Matrix34 m;
    // The direction is tiny but not zero: it is reported, yet row 2 still comes out as its unit
    // vector.
    m.FromDirection(Vector3(1, 2, 3), Vector3(0.00002f, 0.00002f, 0.00002f));  // sum 0.00006
    EXPECT_TRUE(VecNear(m.GetRow(2), Unit(Vector3(1, 1, 1)), 1e-6f));
    EXPECT_EQ(AssertionFiles(), std::vector<std::string>{"Math\\Math3D"});

    Messages().Clear();
    Vector3 pts[2] = {{1, 0, 0}, {0, 1, 0}};
    // Input and output are the same array, which is what gets reported; the identity matrix leaves
    // the points as they were.
    TransformPoints(pts, pts, 2, g_matrix34_identity);
    EXPECT_EQ(pts[1], Vector3(0, 1, 0));
    TransformPointsInPlace(pts, pts, 2, g_matrix34_identity);  // meant for this: no report
    EXPECT_EQ(AssertionFiles(), std::vector<std::string>{"Math\\Math_586"});

    Messages().Clear();
    BoundingBox box;
    CalculateBoundingBox(box, nullptr, 0);
    EXPECT_EQ(AssertionFiles(), std::vector<std::string>{"Misc\\CalculateBoundingSphere"});
}

TEST_F(MathAssertions, ProperInputsReportNothing)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> u(-100, 100);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<Vector3> pts;
        for (int i = 0; i < 50; ++i) pts.emplace_back(u(rng), u(rng), u(rng));
        BoundingSphere s;
        CalculateBoundingSphere(s, pts.data(), 50);
        // Only the reports matter here, so s is overwritten by each method in turn.
        CalculateApproximateBoundingSphere(s, pts.data(), 50);
        // Every support sphere must hold the points that define it.
        CalculateSmallestBoundingSphere(s, pts.data(), 50);
        Matrix34 m;
        m.FromDirection(pts[0], pts[1]);
    }
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(Messages().errors.empty()) << Messages().errors.front();
}

}  // namespace
