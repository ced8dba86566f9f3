#pragma once

// The benchmarks' access to the virtual camera: through the staged OpenNI2 runtime, opened the way the
// viewer opens a camera, so that they work on the very frames the viewer draws.

#include <OpenNI.h>
#include <opencv2/core.hpp>

// Puts the staged runtime (build/stage/camera) first on LD_LIBRARY_PATH and runs the program again
// when it is not there yet: the loader reads the path only at start.
void useStagedRuntime(const char* program, char** argv);

// The virtual camera at width x height, depth and colour (RGB888), mirroring off and depth registered
// to colour as in the viewer, with one depth and one colour frame of its scene kept. Both streams are
// stopped once the frames are read, so the camera's threads leave the CPUs to what is measured; the
// depth stream stays valid for OpenNI2's depth-to-world conversion.
class SceneCamera {
public:
    SceneCamera(int width, int height);
    ~SceneCamera();
    SceneCamera(const SceneCamera&) = delete;
    SceneCamera& operator=(const SceneCamera&) = delete;

    const cv::Mat& depth() const { return depth_; } // CV_16UC1
    const cv::Mat& rgb() const { return rgb_; }     // CV_8UC3, as the colour camera sends it
    const openni::VideoStream& depthStream() const { return depth_stream_; }
    cv::Vec2d fov() const { return fov_; }          // the depth stream's field of view, radians

private:
    openni::Device device_;
    openni::VideoStream depth_stream_;
    openni::VideoStream color_stream_;
    cv::Mat depth_;
    cv::Mat rgb_;
    cv::Vec2d fov_;
};
