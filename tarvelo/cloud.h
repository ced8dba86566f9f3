#pragma once

#include <OpenNI.h>
#include <opencv2/core.hpp>

// Turns a continuous CV_16UC1 depth image of `depthStream` into a CV_32FC3 cloud of the same size,
// one point per pixel, through OpenNI2's depth-to-world conversion. The result is a new buffer.
cv::Mat niComputeCloud(cv::Mat depthMap, const openni::VideoStream& depthStream);
