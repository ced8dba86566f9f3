// niComputeCloud on a real depth stream of the virtual camera, against OpenNI2's depth-to-world
// relation for that stream.
#include "cloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The device and stream are static, so they are opened once before the first test and shared by
// all of them. The tests use the stream only for its settings and never start it.
class CloudTest : public ::testing::Test {
protected:
    // A failed assertion returns from this function at once, so the later calls do not run on a
    // device or stream that did not open.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(openni::OpenNI::initialize(), openni::STATUS_OK) << openni::OpenNI::getExtendedError();
        ASSERT_EQ(device.open(openni::ANY_DEVICE), openni::STATUS_OK) << openni::OpenNI::getExtendedError();
        ASSERT_EQ(stream.create(device, openni::SENSOR_DEPTH), openni::STATUS_OK);
        const openni::VideoMode mode = stream.getVideoMode();
        width = mode.getResolutionX();
        height = mode.getResolutionY();
        ASSERT_EQ(stream.getProperty(openni::STREAM_PROPERTY_HORIZONTAL_FOV, &hfov), openni::STATUS_OK);
        ASSERT_EQ(stream.getProperty(openni::STREAM_PROPERTY_VERTICAL_FOV, &vfov), openni::STATUS_OK);
    }
    static void TearDownTestSuite()
    {
        // Undone in reverse order: the stream belongs to the device, and both depend on the
        // runtime that shutdown() ends.
        stream.destroy();
        device.close();
        openni::OpenNI::shutdown();
    }

    // X = (x/W - 0.5) Z 2 tan(hfov/2), Y = (0.5 - y/H) Z 2 tan(vfov/2), Z = depth
    static void expectPoint(const cv::Mat& cloud, int y, int x, uint16_t depth)
    {
        const cv::Vec3f p = cloud.at<cv::Vec3f>(y, x);
        const double z = depth;
        // At x = 0 this is -z tan(hfov/2), at x = width / 2 it is 0. width is the stream's, not
        // the cloud's, so a small image counts as the top-left corner of the full frame.
        const double ex = (double(x) / width - 0.5) * z * 2 * std::tan(hfov / 2);
        // Rows count downwards but Y points up, so row 0 has the largest Y, z tan(vfov/2).
        const double ey = (0.5 - double(y) / height) * z * 2 * std::tan(vfov / 2);
        // Tight enough that a point converted at a half-pixel offset shows.
        const double tol = 1e-5 * (1 + z);
        EXPECT_NEAR(p[0], ex, tol) << "X at " << y << "," << x;
        EXPECT_NEAR(p[1], ey, tol) << "Y at " << y << "," << x;
        EXPECT_NEAR(p[2], z, tol) << "Z at " << y << "," << x;
    }

    static openni::Device device;
    static openni::VideoStream stream;
    static int width, height;
    static float hfov, vfov;
};

openni::Device CloudTest::device;
openni::VideoStream CloudTest::stream;
int CloudTest::width = 0;
int CloudTest::height = 0;
float CloudTest::hfov = 0;
float CloudTest::vfov = 0;

TEST_F(CloudTest, OnePixel)
{
    std::vector<uint16_t> depth = {1234};
    const cv::Mat cloud = niComputeCloud(cv::Mat(1, 1, CV_16UC1, depth.data()), stream);
    ASSERT_EQ(cloud.type(), CV_32FC3);
    ASSERT_EQ(cloud.size(), cv::Size(1, 1));
    expectPoint(cloud, 0, 0, 1234);
}

TEST_F(CloudTest, FullImageInRowMajorOrder)
{
    // Every pixel a different depth, so a point taken from the wrong pixel shows.
    std::vector<uint16_t> depth(size_t(width) * height);
    // Depths run from 500 to 3499 and then repeat. Zero is left out, as it would put the point at
    // the origin whatever its pixel.
    for (size_t k = 0; k < depth.size(); k++)
        depth[k] = uint16_t(500 + k % 3000);
    const cv::Mat cloud = niComputeCloud(cv::Mat(height, width, CV_16UC1, depth.data()), stream);
    ASSERT_EQ(cloud.type(), CV_32FC3);
    ASSERT_EQ(cloud.rows, height);
    ASSERT_EQ(cloud.cols, width);
    const int W = width, H = height;
    // The corners and the centre, plus both ends of the second row, where a wrong row length would
    // first show.
    const cv::Point samples[] = {{0, 0}, {W - 1, 0}, {0, 1}, {W - 1, 1}, {W / 2, H / 2}, {0, H - 1}, {W - 1, H - 1}};
    for (const cv::Point& s : samples)
        expectPoint(cloud, s.y, s.x, depth[size_t(s.y) * W + s.x]);
}

TEST_F(CloudTest, ZeroAndMixedDepthsKeepEveryPoint)
{
    const int W = 8, H = 4;
    struct Case {
        const char* name;
        // A plain function pointer is enough, because neither lambda captures anything.
        bool (*isZero)(int k);
    } cases[] = {
        {"all zero", [](int) { return true; }},
        {"mixed", [](int k) { return k % 3 == 0; }},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> depth(W * H);
        // In the mixed case k = 0, 3, 6, ... are zero and the others follow 1000 + 10 k: k = 1 is
        // 1010, k = 31 is 1310.
        for (int k = 0; k < W * H; k++)
            depth[k] = c.isZero(k) ? 0 : uint16_t(1000 + 10 * k);
        const cv::Mat cloud = niComputeCloud(cv::Mat(H, W, CV_16UC1, depth.data()), stream);
        // Pixels without depth must not be dropped: the count stays 32 even when all are zero.
        ASSERT_EQ(cloud.total(), size_t(W * H)) << c.name;
        for (int k = 0; k < W * H; k++) {
            const cv::Vec3f p = cloud.at<cv::Vec3f>(k / W, k % W);
            // A zero depth has to come out as the origin, within 1e-5, and not as a NaN marker.
            EXPECT_FALSE(std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) << c.name << " point " << k;
            expectPoint(cloud, k / W, k % W, depth[k]);
        }
    }
}

TEST_F(CloudTest, CallsDoNotShareBuffersOrChangeTheInput)
{
    std::vector<uint16_t> depth = {100, 200, 300, 400, 500, 600};
    const std::vector<uint16_t> before = depth;
    // The Mat header wraps the vector's memory without copying it, so later writes to depth are
    // seen through image.
    cv::Mat image(2, 3, CV_16UC1, depth.data());
    const cv::Mat first = niComputeCloud(image, stream);
    EXPECT_EQ(depth, before);
    // A deep copy: a second Mat header would share first's pixels and change along with them.
    const cv::Mat firstCopy = first.clone();

    // The length is unchanged, so the vector keeps its storage and image still points at valid
    // pixels.
    depth.assign(depth.size(), 4000);
    const cv::Mat second = niComputeCloud(image, stream);
    EXPECT_NE(first.data, second.data);
    EXPECT_NE(second.data, image.data);
    EXPECT_EQ(cv::norm(first, firstCopy, cv::NORM_INF), 0.0) << "the second call changed the first result";
    expectPoint(first, 1, 2, 600);
    expectPoint(second, 1, 2, 4000);
}

TEST_F(CloudTest, ImageWithoutRowsOrColumns)
{
    // cv::Size is width then height, so these are five columns without rows, five rows without
    // columns, and neither.
    for (const cv::Size size : {cv::Size(5, 0), cv::Size(0, 5), cv::Size(0, 0)}) {
        const cv::Mat cloud = niComputeCloud(cv::Mat(size, CV_16UC1), stream);
        EXPECT_EQ(cloud.type(), CV_32FC3) << size;
        EXPECT_EQ(cloud.total(), 0u) << size;
    }
}

} // namespace
