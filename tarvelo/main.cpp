// tarvelo: a live point-cloud viewer for the first depth camera that OpenNI2 offers.

#include <OpenNI.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/viz.hpp>

#include <iostream>

#include "cloud.h"
#include "frames.h"
#include "startup.h"
#include "view.h"
#include "window.h"

namespace {

// Used when the device does not report its field of view, so the frustum never comes from garbage:
// the common 58 x 45 degrees of structured-light depth cameras.
const float kFallbackHfov = 1.0226f;
const float kFallbackVfov = 0.7966f;

// Bounded wait for a frame, so the window is still served when a camera stops delivering.
const int kFrameWaitMs = 100;

// A failure message: its own line, then an empty one, each flushed.
void printFailure(const char* message, const char* detail = "")
{
    std::cout << message << detail << std::endl << std::endl;
}

bool frameArrived(openni::VideoStream& stream)
{
    openni::VideoStream* streams[] = {&stream};
    int ready = -1;
    return openni::OpenNI::waitForAnyStream(streams, 1, &ready, kFrameWaitMs) == openni::STATUS_OK;
}

} // namespace

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    openClosedStandardStreams();
    keepPassBuffersInProcess();

    float hfov = kFallbackHfov;
    float vfov = kFallbackVfov;
    openni::Status status = openni::STATUS_OK;
    bool isColorValid = false;

    // VTK aborts the process on a display it cannot render on; say so instead. The checked
    // connection stays open, so that the X server never resets under VTK.
    if (const char* problem = displayProblem()) {
        printFailure(problem);
        return 1;
    }
    cv::viz::Viz3d myWindow("Point Cloud");

    if (openni::OpenNI::initialize() != openni::STATUS_OK) {
        printFailure("After initialization: ", openni::OpenNI::getExtendedError());
        return 1;
    }

    openni::Device devDevice;
    if (devDevice.open(openni::ANY_DEVICE) != openni::STATUS_OK) {
        printFailure("ERROR: Cannot open device: ", openni::OpenNI::getExtendedError());
        return 1;
    }

    openni::VideoMode mode;
    openni::VideoStream vsDepth;
    openni::VideoStream vsColor;

    if (vsDepth.create(devDevice, openni::SENSOR_DEPTH) != openni::STATUS_OK) {
        printFailure("ERROR: Cannot create depth stream on device");
        return 1;
    }
    vsDepth.setMirroringEnabled(false);

    // Every later step needs a real resolution, so a stream that cannot tell its mode ends the run.
    if (vsDepth.getProperty(openni::STREAM_PROPERTY_VIDEO_MODE, &mode) != openni::STATUS_OK ||
        mode.getResolutionX() <= 0 || mode.getResolutionY() <= 0) {
        printFailure("ERROR: Cannot read depth video mode");
        return 1;
    }
    std::cout << "Depth VideoMode: " << mode.getResolutionX() << " x " << mode.getResolutionY() << " @ "
              << mode.getFps() << " FPS" << ", Unit is ";
    if (mode.getPixelFormat() == openni::PIXEL_FORMAT_DEPTH_1_MM)
        std::cout << "1mm";
    else if (mode.getPixelFormat() == openni::PIXEL_FORMAT_DEPTH_100_UM)
        std::cout << "100um";
    std::cout << std::endl;

    status = vsDepth.getProperty<float>(openni::STREAM_PROPERTY_HORIZONTAL_FOV, &hfov);
    if (status != openni::STATUS_OK)
        hfov = kFallbackHfov;
    status = vsDepth.getProperty<float>(openni::STREAM_PROPERTY_VERTICAL_FOV, &vfov);
    if (status != openni::STATUS_OK)
        vfov = kFallbackVfov;
    cv::viz::Camera tofcam(cv::Vec2d(cv::Vec2f(hfov, vfov)), cv::Size(mode.getResolutionX(), mode.getResolutionY()));

    if (vsColor.create(devDevice, openni::SENSOR_COLOR) != openni::STATUS_OK) {
        printFailure("ERROR: Cannot create color stream on device");
    } else {
        vsColor.setMirroringEnabled(false);
        niPickColorMode(vsColor, mode);
    }
    if (vsColor.isValid()) {
        if (!devDevice.isImageRegistrationModeSupported(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR))
            printFailure("ERROR: ImageRegistration mode is not supported");
        else if (devDevice.setImageRegistrationMode(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR) == openni::STATUS_OK)
            isColorValid = true;
        else
            printFailure("ERROR: Failed to set imageRegistration mode");
    }

    if (vsDepth.start() != openni::STATUS_OK) {
        printFailure("ERROR: Cannot start depth stream on device");
        return 1;
    }
    if (isColorValid && vsColor.start() != openni::STATUS_OK) {
        printFailure("ERROR: Cannot start color stream on device");
        return 1;
    }

    const ScenePoses poses = makeScenePoses();
    const cv::Affine3f cam_pose = poses.cam_pose;
    const cv::Affine3f cloud_pose_global = poses.cloud_pose_global;
    cv::viz::WCameraPosition cpw(200.0);
    cv::viz::WCameraPosition cpw_frustum(tofcam.getFov(), 200.0, cv::viz::Color::white());
    myWindow.showWidget("CPW", cpw, cam_pose.cast<double>());
    myWindow.showWidget("CPW_FRUSTUM", cpw_frustum, cam_pose.cast<double>());

    openni::VideoFrameRef dFrame;
    openni::VideoFrameRef cFrame;
    cv::Mat mPointCloud;
    cv::Mat imgDepth;
    cv::Mat imgColor;
    // Set once "Point Cloud" and "Watermark" are in the scene; the window is also served in passes
    // that draw nothing, so the loop can end before they are.
    bool isCloudShown = false;

    do {
        // A pass whose waits both timed out has nothing new to draw; it only serves the window.
        bool isNewFrame = false;

        // Depth step. A timed-out wait reads nothing, so the frame under imgDepth is still held.
        if (vsDepth.isValid() && frameArrived(vsDepth)) {
            isNewFrame = true;
            if (vsDepth.readFrame(&dFrame) == openni::STATUS_OK && niDepthFrameUsable(dFrame)) {
                if (dFrame.getWidth() > 0 && dFrame.getHeight() > 0) {
                    imgDepth = cv::Mat(dFrame.getHeight(), dFrame.getWidth(), CV_16UC1,
                                       const_cast<void*>(dFrame.getData()), cv::Mat::AUTO_STEP);
                    if (!isColorValid)
                        colorFromDepth(imgDepth, imgColor);
                } else {
                    imgDepth = cv::Mat();
                }
            } else {
                // The read released the frame that imgDepth lay over.
                imgDepth = cv::Mat();
            }
        }

        // Colour step.
        if (isColorValid && vsColor.isValid() && frameArrived(vsColor)) {
            isNewFrame = true;
            if (vsColor.readFrame(&cFrame) == openni::STATUS_OK && niColorFrameUsable(cFrame)) {
                cv::Mat imgRGBColor(cFrame.getHeight(), cFrame.getWidth(), CV_8UC3,
                                    const_cast<void*>(cFrame.getData()), cv::Mat::AUTO_STEP);
                cv::cvtColor(imgRGBColor, imgColor, cv::COLOR_RGB2BGR, 0);
            }
        }

        // Draw test and display step.
        if (!imgDepth.empty() && !imgColor.empty() && isNewFrame) {
            mPointCloud = niComputeCloud(imgDepth, vsDepth);
            // The cloud widget needs colours of the cloud's size; a colour camera of another size is fitted.
            cv::Mat colors = imgColor;
            if (colors.size() != mPointCloud.size())
                cv::resize(imgColor, colors, mPointCloud.size(), 0, 0, cv::INTER_NEAREST);
            cv::viz::WCloud pointCloud(mPointCloud, colors);
            myWindow.showWidget("Point Cloud", pointCloud, cloud_pose_global.cast<double>());

            const WatermarkGeometry mark = watermarkGeometry(dFrame.getWidth(), dFrame.getHeight());
            myWindow.showWidget("Watermark", cv::viz::WText(kWatermark, mark.position, mark.fontSize, cv::viz::Color(0.0)),
                                cv::Affine3d::Identity());
            // The window is served before the first frame, so its first render fitted the view to the
            // camera widgets alone; the first cloud gets the view it would have had from the start.
            if (!isCloudShown) {
                myWindow.setViewerPose(defaultViewerPose());
                myWindow.resetCamera();
            }
            isCloudShown = true;
            vizSpinOnce(myWindow, cpw, 1, true);
        } else {
            vizSpinOnce(myWindow, cpw, 1, false);
        }
    } while (!myWindow.wasStopped());

    // Nothing may look at a frame once it is given back.
    imgDepth = cv::Mat();
    dFrame.release();
    cFrame.release();

    if (isCloudShown) {
        myWindow.removeWidget("Point Cloud");
        myWindow.removeWidget("Watermark");
    }
    vsDepth.stop();
    vsDepth.destroy();
    if (isColorValid) {
        vsColor.stop();
        vsColor.destroy();
    }
    // An idle colour stream (registration unsupported or refused) goes before the device.
    vsColor.destroy();
    devDevice.close();
    openni::OpenNI::shutdown();
    return 0;
}
