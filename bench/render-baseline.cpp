// render-baseline: the viewer's drawing loop without a camera. A synthetic cloud (a sphere in front of
// a wall) is rebuilt and shown every pass, so the figures show what drawing alone costs.
//
//   render-baseline [--size WxH] [--seconds S] [--passes N] [--idle K]
//
// --idle K puts K passes that draw nothing new before each drawing pass, as the viewer does while it
// waits for a frame; the first ones come before the cloud is shown. Prints "passes N seconds S" at
// exit, counting both kinds of pass.

#include <opencv2/core.hpp>
#include <opencv2/viz.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "startup.h"
#include "view.h"
#include "window.h"

namespace {

struct Options {
    int width = 640;
    int height = 480;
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

// What a 58 x 45 degree depth camera at the origin sees: a sphere of 300 mm radius 1 m away in front
// of a wall at 1.6 m, in millimetres, coloured by depth and by side.
void makeScene(int width, int height, cv::Mat& cloud, cv::Mat& colors)
{
    cloud.create(height, width, CV_32FC3);
    colors.create(height, width, CV_8UC3);
    const float fx = 0.5f * width / std::tan(0.5f * 1.0226f);
    const float fy = 0.5f * height / std::tan(0.5f * 0.7966f);
    const float cz = 1000.0f, radius = 300.0f, wall = 1600.0f;
    for (int v = 0; v < height; ++v) {
        cv::Vec3f* point = cloud.ptr<cv::Vec3f>(v);
        cv::Vec3b* color = colors.ptr<cv::Vec3b>(v);
        for (int u = 0; u < width; ++u) {
            // Ray (dx, dy, 1) against the sphere centred on (0, 0, cz).
            const float dx = (u - 0.5f * width) / fx, dy = (v - 0.5f * height) / fy;
            const float a = dx * dx + dy * dy + 1.0f;
            const float disc = cz * cz - a * (cz * cz - radius * radius);
            float z = wall;
            if (disc >= 0)
                z = (cz - std::sqrt(disc)) / a;
            point[u] = cv::Vec3f(dx * z, dy * z, z);
            const uchar shade = static_cast<uchar>(255.0f * (wall - z) / (wall - cz + radius));
            color[u] = z < wall ? cv::Vec3b(40, shade, 255) : cv::Vec3b(static_cast<uchar>(u * 255 / width), 120,
                                                                      static_cast<uchar>(v * 255 / height));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The same allocator setting as the viewer, so that the two compare like for like.
    keepPassBuffersInProcess();
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::cerr << "usage: render-baseline [--size WxH] [--seconds S] [--passes N] [--idle K]" << std::endl;
        return 2;
    }
    if (const char* problem = displayProblem()) {
        std::cerr << "render-baseline: " << problem << std::endl;
        return 1;
    }
    const int w = options.width, h = options.height;

    cv::viz::Viz3d window("Point Cloud");
    const cv::Affine3d camPose(cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1), cv::Vec3d(0, 0, 0));
    const cv::Affine3d cloudPose(cv::Matx33d(1, 0, 0, 0, 1, 0, 0, 0, -1), cv::Vec3d(0, 0, 0));
    cv::viz::WCameraPosition cpw(200.0);
    cv::viz::WCameraPosition cpwFrustum(cv::Vec2d(1.0226, 0.7966), 200.0, cv::viz::Color::white());
    window.showWidget("CPW", cpw, camPose);
    window.showWidget("CPW_FRUSTUM", cpwFrustum, camPose);

    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    long passes = 0;
    cv::Mat cloud, colors;
    bool cloudShown = false; // viz refuses to remove a widget it does not have
    do {
        if (passes % (options.idle + 1) == options.idle) {
            makeScene(w, h, cloud, colors);
            window.showWidget("Point Cloud", cv::viz::WCloud(cloud, colors), cloudPose);
            window.showWidget("Watermark",
                              cv::viz::WText("tarvelo", cv::Point(w / 32, h / 24), 15 * w / 640, cv::viz::Color(0.0)),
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
