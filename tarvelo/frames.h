#pragma once

#include <OpenNI.h>

// A depth frame that can be laid under a packed CV_16UC1 header: a 16-bit depth format, rows of
// exactly width x 2 bytes and at least width x height x 2 bytes of data. Frames of zero width or
// height pass: they make an empty Depth image.
bool niDepthFrameUsable(const openni::VideoFrameRef& frame);

// A colour frame that can be laid under a packed CV_8UC3 header: RGB888, rows of exactly width x 3
// bytes, at least width x height x 3 bytes, and not empty (the colour conversion refuses empty input).
bool niColorFrameUsable(const openni::VideoFrameRef& frame);

// When the colour stream's default mode is not RGB888 at the depth resolution, switches it to such a
// mode if the sensor offers one (the same frame rate as depth preferred). Otherwise leaves it alone.
void niPickColorMode(openni::VideoStream& colorStream, const openni::VideoMode& depthMode);
