/*
 * Computes scene placement, depth colours and watermark layout from its arguments and constants
 * alone, holding no state. The poses never vary, while the watermark follows the frame size and so
 * is worked out again for each drawing pass.
 */
#include "view.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/viz/vizcore.hpp>

ScenePoses makeScenePoses()
{
    cv::Vec<float, 3> cam_pos(0.0f, 0.0f, 0.0f);
    cv::Vec<float, 3> cam_focal_point(0.0f, 0.0f, -1.0f);
    cv::Vec<float, 3> cam_y_dir(0.0f, -1.0f, 0.0f);

    ScenePoses poses;
    poses.cam_pose = cv::viz::makeCameraPose(cv::Vec3d(cam_pos), cv::Vec3d(cam_focal_point),
                                             cv::Vec3d(cam_y_dir)).cast<float>();
    // A point at z = 1500 lands at z = -1500, the side the camera pose above faces.
    poses.transform = cv::viz::makeTransformToGlobal(cv::Vec3d(cv::Vec3f(1.0f, 0.0f, 0.0f)),
                                                     cv::Vec3d(cv::Vec3f(0.0f, 1.0f, 0.0f)),
                                                     cv::Vec3d(cv::Vec3f(0.0f, 0.0f, -1.0f)),
                                                     cv::Vec3d(cam_pos)).cast<float>();
    poses.cloud_pose = cv::Affine3f().translate(cv::Vec3f(0.0f, 0.0f, 0.0f));
    poses.cloud_pose_global = poses.transform * poses.cloud_pose;
    return poses;
}

cv::Affine3d defaultViewerPose()
{
    // viz's viewer looks along its pose's z, with its y pointing down the screen.
    return cv::viz::makeCameraPose(cv::Vec3d(0.0, 0.0, 1.0), cv::Vec3d(0.0, 0.0, 0.0), cv::Vec3d(0.0, -1.0, 0.0));
}

void colorFromDepth(const cv::Mat& imgDepth, cv::Mat& imgColor)
{
    // Depth 1000 gives 62.26, stored as 62; from 4096 up the level saturates at 255 instead of
    // wrapping.
    imgDepth.convertTo(imgColor, CV_8U, 0.062255859375, 0.0);
    cv::applyColorMap(imgColor, imgColor, cv::COLORMAP_JET);
}

WatermarkGeometry watermarkGeometry(int width, int height)
{
    WatermarkGeometry g;
    // 640 x 480 gives (20, 20) and size 15; at 320 wide, 7.5 is cut to 7.
    g.position = cv::Point(static_cast<int>(width / 32.0), static_cast<int>(height / 24.0));
    g.fontSize = static_cast<int>((width * 15.0) / 640.0);
    return g;
}
