#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/affine.hpp>

// The fixed poses of the scene, computed once at start-up.
struct ScenePoses {
    cv::Affine3f cam_pose;          // camera widgets: half turn about x
    cv::Affine3f transform;         // OpenNI2 world into the scene: mirror of z
    cv::Affine3f cloud_pose;        // the cloud's own placement: identity
    cv::Affine3f cloud_pose_global; // transform applied after cloud_pose
};
ScenePoses makeScenePoses();

// Where VTK puts a new view: at (0, 0, 1), looking at the origin, with the scene's y up. Resetting the
// window's camera from there fits the distance to what the scene holds.
cv::Affine3d defaultViewerPose();

// Depth colouring: 255/4096 of a depth unit per level, then the JET map, into a BGR image that
// imgColor owns.
void colorFromDepth(const cv::Mat& imgDepth, cv::Mat& imgColor);

// The watermark's one line.
inline constexpr const char* kWatermark = "tarvelo - live depth camera point cloud";

// Where the watermark stands (window pixels from the lower-left corner) and how big it is, from the
// depth frame's size.
struct WatermarkGeometry {
    cv::Point position;
    int fontSize;
};
WatermarkGeometry watermarkGeometry(int width, int height);
