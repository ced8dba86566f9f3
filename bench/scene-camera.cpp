#include "scene-camera.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "virtual camera: %s: %s\n", what, openni::OpenNI::getExtendedError());
    std::exit(1);
}

cv::Mat readFrame(openni::VideoStream& stream, int type, int width, int height, const char* what)
{
    openni::VideoFrameRef frame;
    if (stream.readFrame(&frame) != openni::STATUS_OK || frame.getWidth() != width || frame.getHeight() != height)
        fail(what);
    cv::Mat image = cv::Mat(height, width, type, const_cast<void*>(frame.getData()), frame.getStrideInBytes()).clone();
    frame.release();
    return image;
}

} // namespace

void useStagedRuntime(const char* program, char** argv)
{
    const char* path = std::getenv("LD_LIBRARY_PATH");
    const std::string stage = TARVELO_VCAM_STAGE;
    if (path != nullptr && std::strncmp(path, stage.c_str(), stage.size()) == 0 &&
        (path[stage.size()] == '\0' || path[stage.size()] == ':'))
        return;
    const std::string value = path != nullptr && *path != '\0' ? stage + ":" + path : stage;
    setenv("LD_LIBRARY_PATH", value.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "%s: execv: %s\n", program, std::strerror(errno));
    std::exit(1);
}

SceneCamera::SceneCamera(int width, int height)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "@30:";
    setenv("VCAM_DEPTH", (size + "1mm").c_str(), 1);
    setenv("VCAM_COLOR", (size + "rgb888").c_str(), 1);
    if (openni::OpenNI::initialize() != openni::STATUS_OK)
        fail("initialize");
    if (device_.open(openni::ANY_DEVICE) != openni::STATUS_OK)
        fail("open device");
    if (depth_stream_.create(device_, openni::SENSOR_DEPTH) != openni::STATUS_OK ||
        color_stream_.create(device_, openni::SENSOR_COLOR) != openni::STATUS_OK)
        fail("create streams");
    depth_stream_.setMirroringEnabled(false);
    color_stream_.setMirroringEnabled(false);
    float hfov = 0, vfov = 0;
    if (depth_stream_.getProperty(openni::STREAM_PROPERTY_HORIZONTAL_FOV, &hfov) != openni::STATUS_OK ||
        depth_stream_.getProperty(openni::STREAM_PROPERTY_VERTICAL_FOV, &vfov) != openni::STATUS_OK)
        fail("field of view");
    fov_ = cv::Vec2d(cv::Vec2f(hfov, vfov));
    if (device_.setImageRegistrationMode(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR) != openni::STATUS_OK)
        fail("registration");
    if (depth_stream_.start() != openni::STATUS_OK || color_stream_.start() != openni::STATUS_OK)
        fail("start streams");
    depth_ = readFrame(depth_stream_, CV_16UC1, width, height, "depth frame");
    rgb_ = readFrame(color_stream_, CV_8UC3, width, height, "colour frame");
    depth_stream_.stop();
    color_stream_.stop();
}

SceneCamera::~SceneCamera()
{
    depth_stream_.destroy();
    color_stream_.destroy();
    device_.close();
    openni::OpenNI::shutdown();
}
