#include "cloud.h"

#include <vector>

cv::Mat niComputeCloud(cv::Mat depthMap, const openni::VideoStream& depthStream)
{
    cv::Size nsize = depthMap.size();
    std::vector<cv::Mat> output(3);
    output[0] = cv::Mat(nsize, CV_32FC1);
    output[1] = cv::Mat(nsize, CV_32FC1);
    output[2] = cv::Mat(nsize, CV_32FC1);

    // Walks the buffer straight through, which is why the image must be continuous.
    const openni::DepthPixel* pDepthArray = reinterpret_cast<const openni::DepthPixel*>(depthMap.data);
    for (int y = 0; y < depthMap.rows; y++) {
        for (int x = 0; x < depthMap.cols; x++) {
            openni::DepthPixel depth = *pDepthArray;
            ++pDepthArray;
            // A pixel the converter refuses still gets its point; start from 0 so it is defined.
            float fX = 0.0f, fY = 0.0f, fZ = 0.0f;
            openni::CoordinateConverter::convertDepthToWorld(depthStream, x, y, depth, &fX, &fY, &fZ);
            output[0].at<float>(y, x) = fX;
            output[1].at<float>(y, x) = fY;
            output[2].at<float>(y, x) = fZ;
        }
    }

    cv::Mat outMat;
    cv::merge(output, outMat);
    return outMat;
}
