/*
 * Guards the point where OpenNI2 frame memory is viewed as an OpenCV matrix without copying. Both
 * frame checks test the pixel format, then share one layout test that differs only in bytes per
 * pixel. The mode choice comes earlier, before the streams start.
 */
#include "frames.h"

namespace {

bool isDepthFormat(openni::PixelFormat format)
{
    return format == openni::PIXEL_FORMAT_DEPTH_1_MM || format == openni::PIXEL_FORMAT_DEPTH_100_UM ||
           format == openni::PIXEL_FORMAT_SHIFT_9_2 || format == openni::PIXEL_FORMAT_SHIFT_9_3;
}

// Packed rows of `bytesPerPixel` and enough data behind them; sizes are widened so a corrupt header
// cannot overflow the product.
bool packed(const openni::VideoFrameRef& frame, long long bytesPerPixel)
{
    long long width = frame.getWidth();
    long long height = frame.getHeight();
    if (width < 0 || height < 0)
        return false;
    // Decided before the data pointer and stride are looked at, so an empty frame passes whatever
    // those hold.
    if (width == 0 || height == 0)
        return true;
    // The matrix header is built with an automatic step, so padded rows would be read skewed.
    return frame.getData() != nullptr && frame.getStrideInBytes() == width * bytesPerPixel &&
           frame.getDataSize() >= width * height * bytesPerPixel;
}

} // namespace

bool niDepthFrameUsable(const openni::VideoFrameRef& frame)
{
    return isDepthFormat(frame.getVideoMode().getPixelFormat()) && packed(frame, 2);
}

bool niColorFrameUsable(const openni::VideoFrameRef& frame)
{
    return frame.getVideoMode().getPixelFormat() == openni::PIXEL_FORMAT_RGB888 && frame.getWidth() > 0 &&
           frame.getHeight() > 0 && packed(frame, 3);
}

void niPickColorMode(openni::VideoStream& colorStream, const openni::VideoMode& depthMode)
{
    auto fits = [&](const openni::VideoMode& m) {
        return m.getPixelFormat() == openni::PIXEL_FORMAT_RGB888 &&
               m.getResolutionX() == depthMode.getResolutionX() && m.getResolutionY() == depthMode.getResolutionY();
    };
    // A fitting default is kept even when its frame rate differs from depth's.
    if (fits(colorStream.getVideoMode()))
        return;
    const openni::Array<openni::VideoMode>& modes = colorStream.getSensorInfo().getSupportedVideoModes();
    int best = -1;
    for (int i = 0; i < modes.getSize(); i++) {
        if (!fits(modes[i]))
            continue;
        // With depth at 30 FPS and fitting modes of 15, 30 and 60, the first is taken, the second
        // replaces it and the third does not.
        if (best < 0 || (modes[i].getFps() == depthMode.getFps() && modes[best].getFps() != depthMode.getFps()))
            best = i;
    }
    // A refused mode leaves the default; the display step still matches sizes then.
    if (best >= 0)
        colorStream.setVideoMode(modes[best]);
}
