/*
 * Restarts a benchmark under the staged runtime when needed, then opens the virtual camera and
 * keeps copies of chosen depth and colour frames. useStagedRuntime has to come first in main,
 * since a restart runs the program from its beginning again. The SceneCamera constructor sets the
 * mode, opens the streams, works out the wanted frame indices and has readFrames collect them. A
 * failed OpenNI step ends the process with status 1, so callers never hold a half-open camera.
 */
#include "scene-camera.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scene.h"

namespace {

// The camera runs as fast as it can make frames, so that frames a period apart come in seconds.
const int kReadFps = 10000;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "virtual camera: %s: %s\n", what, openni::OpenNI::getExtendedError());
    std::exit(1);
}

// For each stream and each index, the first frame from that index on. Both streams run at once and
// are read as their frames come.
void readFrames(openni::VideoStream* streams[2], const int types[2], int width, int height,
                const std::vector<int>& indices, std::vector<cv::Mat>* images[2])
{
    for (int i = 0; i < 2; ++i)
        if (streams[i]->start() != openni::STATUS_OK)
            fail("start streams");
    openni::VideoFrameRef frame;
    while (images[0]->size() < indices.size() || images[1]->size() < indices.size()) {
        int ready = -1;
        if (openni::OpenNI::waitForAnyStream(streams, 2, &ready, 10000) != openni::STATUS_OK || ready < 0)
            fail("wait for frames");
        if (streams[ready]->readFrame(&frame) != openni::STATUS_OK || frame.getWidth() != width ||
            frame.getHeight() != height)
            fail("read frames");
        // A stream that has its images is still read while the other catches up, and its frames
        // are dropped. The >= tolerates skipped frames: if 21 is wanted and 22 follows 20, 22 is
        // kept. The clone is needed because the pixels belong to OpenNI's frame, which the next
        // read replaces.
        std::vector<cv::Mat>& kept = *images[ready];
        if (kept.size() < indices.size() && frame.getFrameIndex() >= indices[kept.size()])
            kept.push_back(cv::Mat(height, width, types[ready], const_cast<void*>(frame.getData()),
                                   frame.getStrideInBytes())
                               .clone());
    }
    frame.release();
    for (int i = 0; i < 2; ++i)
        streams[i]->stop();
}

} // namespace

void useStagedRuntime(const char* program, char** argv)
{
    const char* path = std::getenv("LD_LIBRARY_PATH");
    const std::string stage = TARVELO_VCAM_STAGE;
    // The character after the prefix must end the entry, so a longer directory name that merely
    // starts the same does not match. After the restart this test holds, which stops a second one.
    if (path != nullptr && std::strncmp(path, stage.c_str(), stage.size()) == 0 &&
        (path[stage.size()] == '\0' || path[stage.size()] == ':'))
        return;
    // No colon is added to an empty path, as the loader takes an empty entry for the current
    // directory.
    const std::string value = path != nullptr && *path != '\0' ? stage + ":" + path : stage;
    setenv("LD_LIBRARY_PATH", value.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "%s: execv: %s\n", program, std::strerror(errno));
    std::exit(1);
}

SceneCamera::SceneCamera(int width, int height, int frames)
{
    // Must be in the environment before initialize, because the driver reads its mode then.
    const std::string mode = std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(kReadFps);
    setenv("VCAM_DEPTH", (mode + ":1mm").c_str(), 1);
    setenv("VCAM_COLOR", (mode + ":rgb888").c_str(), 1);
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
    // Frame indices start at 1.
    std::vector<int> indices;
    // Multiplying before dividing keeps the spacing even: 15 frames over a period of 300 give 1,
    // 21, 41 up to 281.
    for (int i = 0; i < frames; ++i)
        indices.push_back(1 + i * vcam::kSpherePeriod / frames);
    openni::VideoStream* streams[2] = {&depth_stream_, &color_stream_};
    const int types[2] = {CV_16UC1, CV_8UC3};
    std::vector<cv::Mat>* images[2] = {&depths_, &rgbs_};
    readFrames(streams, types, width, height, indices, images);
}

SceneCamera::~SceneCamera()
{
    // Streams go before their device, and the device before the runtime. The kept images are
    // clones, so Mats copied from them outlive the camera.
    depth_stream_.destroy();
    color_stream_.destroy();
    device_.close();
    openni::OpenNI::shutdown();
}
