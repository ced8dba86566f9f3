// The scene's fixed numbers: poses, depth colour levels and watermark geometry, without a window.
#include "view.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// Compares exactly, without a tolerance: the tables hold only 0, 1 and -1, which floats represent
// exactly. The translation must be zero for each pose checked here.
void expectPose(const cv::Affine3f& pose, const float (&rows)[3][3])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(pose.rotation()(r, c), rows[r][c]) << "element " << r << "," << c;
    EXPECT_EQ(pose.translation(), cv::Vec3f(0, 0, 0));
}

TEST(ScenePoses, MatchTheirTables)
{
    const ScenePoses poses = makeScenePoses();
    const float halfTurnX[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    const float mirrorZ[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    expectPose(poses.cam_pose, halfTurnX);
    expectPose(poses.transform, mirrorZ);
    expectPose(poses.cloud_pose, identity);
    expectPose(poses.cloud_pose_global, mirrorZ);
}

TEST(ScenePoses, MoveWidgetAxesAndCloudPoints)
{
    const ScenePoses poses = makeScenePoses();
    EXPECT_EQ(poses.cam_pose * cv::Vec3f(1, 0, 0), cv::Vec3f(1, 0, 0));
    EXPECT_EQ(poses.cam_pose * cv::Vec3f(0, 1, 0), cv::Vec3f(0, -1, 0));
    EXPECT_EQ(poses.cam_pose * cv::Vec3f(0, 0, 1), cv::Vec3f(0, 0, -1));
    EXPECT_EQ(poses.cloud_pose_global * cv::Vec3f(10, 20, 1000), cv::Vec3f(10, 20, -1000));
    // A negative determinant means a reflection: no turn of the cloud can give this pose, so it
    // must not be replaced by a pure rotation.
    EXPECT_LT(cv::determinant(cv::Mat(poses.cloud_pose_global.rotation())), 0.0);
}

// The expected colour for a level, taken from OpenCV's own map instead of a copied table. Channels
// are in OpenCV's order: blue, green, red.
cv::Vec3b jet(int level)
{
    cv::Mat one(1, 1, CV_8UC1, cv::Scalar(level));
    cv::Mat out;
    cv::applyColorMap(one, out, cv::COLORMAP_JET);
    return out.at<cv::Vec3b>(0, 0);
}

// The levels fit depth * 255 / 4096, rounded and capped at 255. So 8 gives 0.498 and level 0, 9
// gives 0.56 and level 1, 4087 gives 254.44 and level 254, 4088 gives 254.502 and level 255.
TEST(DepthColouring, LevelsFollowTheScaleTable)
{
    struct Case {
        uint16_t depth;
        int level;
    } cases[] = {
        {0, 0},      {8, 0},      {9, 1},       {16, 1},     {2048, 128},
        {4087, 254}, {4088, 255}, {4095, 255},  {4096, 255}, {65535, 255},
    };
    cv::Mat depth(1, static_cast<int>(std::size(cases)), CV_16UC1);
    for (size_t i = 0; i < std::size(cases); i++)
        depth.at<uint16_t>(0, static_cast<int>(i)) = cases[i].depth;

    cv::Mat color;
    colorFromDepth(depth, color);
    ASSERT_EQ(color.type(), CV_8UC3);
    ASSERT_EQ(color.size(), depth.size());
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(color.at<cv::Vec3b>(0, static_cast<int>(i)), jet(cases[i].level)) << "depth " << cases[i].depth;
}

// Pins the direction and channel order of the map itself, since the other colour tests compare
// with jet() and would not notice if both were swapped.
TEST(DepthColouring, EndsOfTheMapAreDarkBlueAndDarkRed)
{
    EXPECT_GT(jet(0)[0], 100);
    EXPECT_EQ(jet(0)[2], 0);
    EXPECT_GT(jet(255)[2], 100);
    EXPECT_EQ(jet(255)[0], 0);
}

TEST(DepthColouring, OwnsItsBufferAndKeepsTheDepthImage)
{
    std::vector<uint16_t> pixels = {0, 1000, 2000, 3000, 4000, 5000};
    cv::Mat depth(2, 3, CV_16UC1, pixels.data());
    cv::Mat color;
    colorFromDepth(depth, color);
    // Clearing the source after the call shows whether color still depends on it. The two pixels
    // checked below were 5000, beyond the scale and so level 255, and 1000, which gives 62.26 and
    // level 62.
    pixels.assign(pixels.size(), 0);
    EXPECT_EQ(color.at<cv::Vec3b>(1, 2), jet(255));
    EXPECT_EQ(color.at<cv::Vec3b>(0, 1), jet(62));
}

// The table fits x = width / 32, y = height / 24 and a font size of width * 15 / 640, all rounded
// down. A width of 43 gives a size of 1.008 and so 1, while 42 gives 0.98 and so 0. Small or empty
// frames yield zeros, not an error.
TEST(Watermark, GeometryFollowsTheFrameSize)
{
    struct Case {
        int width, height, x, y, fontSize;
    } cases[] = {
        {640, 480, 20, 20, 15}, {320, 240, 10, 10, 7}, {160, 120, 5, 5, 3}, {1280, 720, 40, 30, 30},
        {43, 30, 1, 1, 1},      {42, 30, 1, 1, 0},     {31, 23, 0, 0, 0},   {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const WatermarkGeometry g = watermarkGeometry(c.width, c.height);
        EXPECT_EQ(g.position, cv::Point(c.x, c.y)) << c.width << "x" << c.height;
        EXPECT_EQ(g.fontSize, c.fontSize) << c.width << "x" << c.height;
    }
}

} // namespace
