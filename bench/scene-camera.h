#pragma once

// The benchmarks' access to the virtual camera: through the staged OpenNI2 runtime, opened the way the
// viewer opens a camera, so that they work on the very frames the viewer draws.

#include <OpenNI.h>
#include <opencv2/core.hpp>

#include <vector>

// Puts the staged runtime (build/stage/camera) first on LD_LIBRARY_PATH and runs the program again
// when it is not there yet: the loader reads the path only at start.
void useStagedRuntime(const char* program, char** argv);

// The virtual camera at width x height, depth and colour (RGB888), mirroring off and depth registered
// to colour as in the viewer, with `frames` depth and colour frames of its scene kept: the first one,
// and for more, frames spread evenly over one period of the sphere's motion. (llvmpipe draws some
// positions of the sphere faster than others, so a reference for a live camera needs all of them.)
// The streams are stopped once the frames are read, so the camera's threads leave the CPUs to what is
// measured; the depth stream stays valid for OpenNI2's depth-to-world conversion.
class SceneCamera {
public:
    SceneCamera(int width, int height, int frames = 1);
    ~SceneCamera();
    SceneCamera(const SceneCamera&) = delete;
    SceneCamera& operator=(const SceneCamera&) = delete;

    const std::vector<cv::Mat>& depths() const { return depths_; } // CV_16UC1
    const std::vector<cv::Mat>& rgbs() const { return rgbs_; }     // CV_8UC3, as the colour camera sends them
    const cv::Mat& depth() const { return depths_.front(); }
    const cv::Mat& rgb() const { return rgbs_.front(); }
    const openni::VideoStream& depthStream() const { return depth_stream_; }
    cv::Vec2d fov() const { return fov_; } // the depth stream's field of view, radians

private:
    openni::Device device_;
    openni::VideoStream depth_stream_;
    openni::VideoStream color_stream_;
    std::vector<cv::Mat> depths_;
    std::vector<cv::Mat> rgbs_;
    cv::Vec2d fov_;
};
