// render-baseline: the viewer's drawing loop without its camera loop. Frames of the virtual camera's
// scene are read, and their colours turned to BGR, before the loop, with the camera's streams stopped
// again; each drawing pass then converts the next of them into a cloud on the depth stream, builds and
// shows the viewer's widgets for it and draws. So the figures show what converting and drawing the
// viewer's own clouds costs, on the thread and among the threads that the viewer has.
//
//   render-baseline [--size WxH] [--frames F] [--seconds S] [--passes N] [--idle K]
//
// --frames F: the frames converted and drawn in turn, spread over one period of the sphere's motion
// (default 15, whose average drawing time was the whole period's within 1 % at 640 x 480); 1 draws
// the first frame alone, a still picture. --idle K puts K passes that draw nothing new before each
// drawing pass, as the viewer does while it waits for a frame; the first ones come before a cloud is
// shown. Prints "passes N seconds S" at exit, counting both kinds of pass.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/viz.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "cloud.h"
#include "scene-camera.h"
#include "startup.h"
#include "view.h"
#include "window.h"

namespace {

struct Options {
    int width = 640;
    int height = 480;
    int frames = 15;
    double seconds = 0; // 0: until the window is closed
    long passes = 0;    // 0: no limit
    long idle = 0;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        char* end = nullptr;
        if (std::strcmp(argv[i], "--size") == 0 && value) {
            int w = 0, h = 0;
            char x = 0, extra = 0;
            if (std::sscanf(value, "%d%c%d%c", &w, &x, &h, &extra) != 3 || x != 'x' || w <= 0 || h <= 0)
                return false;
            options.width = w;
            options.height = h;
        } else if (std::strcmp(argv[i], "--frames") == 0 && value) {
            const long frames = std::strtol(value, &end, 10);
            // Beyond the 300 frames of the sphere's period, frames would repeat.
            if (*end != '\0' || frames <= 0 || frames > 300)
                return false;
            options.frames = int(frames);
        } else if (std::strcmp(argv[i], "--seconds") == 0 && value) {
            options.seconds = std::strtod(value, &end);
            if (*end != '\0' || !(options.seconds > 0))
                return false;
        } else if (std::strcmp(argv[i], "--passes") == 0 && value) {
            options.passes = std::strtol(value, &end, 10);
            if (*end != '\0' || options.passes <= 0)
                return false;
        } else if (std::strcmp(argv[i], "--idle") == 0 && value) {
            options.idle = std::strtol(value, &end, 10);
            if (*end != '\0' || options.idle < 0)
                return false;
        } else {
            return false;
        }
        ++i;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    useStagedRuntime("render-baseline", argv);
    // The same allocator setting as the viewer, so that the two compare like for like.
    keepPassBuffersInProcess();
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::cerr << "usage: render-baseline [--size WxH] [--frames F] [--seconds S] [--passes N] [--idle K]" << std::endl;
        return 2;
    }
    // Its connection stays open, as the viewer's does.
    if (const char* problem = displayProblem()) {
        std::cerr << "render-baseline: " << problem << std::endl;
        return 1;
    }
    cv::viz::Viz3d window("Point Cloud");

    // Kept for the depth stream, which the conversion needs.
    const SceneCamera camera(options.width, options.height, options.frames);
    std::vector<cv::Mat> colors;
    for (const cv::Mat& rgb : camera.rgbs()) {
        colors.emplace_back();
        cv::cvtColor(rgb, colors.back(), cv::COLOR_RGB2BGR, 0);
    }
    const cv::Vec2d fov = camera.fov();

    const ScenePoses poses = makeScenePoses();
    const cv::Affine3d camPose = poses.cam_pose.cast<double>();
    const cv::Affine3d cloudPose = poses.cloud_pose_global.cast<double>();
    const WatermarkGeometry mark = watermarkGeometry(options.width, options.height);
    cv::viz::WCameraPosition cpw(200.0);
    const cv::viz::Camera tofcam(fov, cv::Size(options.width, options.height));
    cv::viz::WCameraPosition cpwFrustum(tofcam.getFov(), 200.0, cv::viz::Color::white());
    window.showWidget("CPW", cpw, camPose);
    window.showWidget("CPW_FRUSTUM", cpwFrustum, camPose);

    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    long passes = 0, drawn = 0;
    bool cloudShown = false; // viz refuses to remove a widget it does not have
    cv::Mat cloud;           // as the viewer's, held until the next one replaces it
    do {
        if (passes % (options.idle + 1) == options.idle) {
            const size_t next = size_t(drawn++) % colors.size();
            cloud = niComputeCloud(camera.depths()[next], camera.depthStream());
            window.showWidget("Point Cloud", cv::viz::WCloud(cloud, colors[next]), cloudPose);
            window.showWidget("Watermark", cv::viz::WText(kWatermark, mark.position, mark.fontSize, cv::viz::Color(0.0)),
                              cv::Affine3d::Identity());
            cloudShown = true;
            vizSpinOnce(window, cpw, 1, true);
        } else {
            vizSpinOnce(window, cpw, 1, false);
        }
        ++passes;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if ((options.passes > 0 && passes >= options.passes) || (options.seconds > 0 && elapsed >= options.seconds))
            break;
    } while (!window.wasStopped());

    if (cloudShown) {
        window.removeWidget("Point Cloud");
        window.removeWidget("Watermark");
    }
    std::printf("passes %ld seconds %.3f\n", passes, elapsed);
    return 0;
}
