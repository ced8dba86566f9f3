/*
 * Ray-casts a small scene, a sphere swinging sideways in front of a chequered wall and above a
 * floor, into depth and colour images. Each renderer builds one Camera and one sphere position per
 * image, so a depth and a colour image of equal size, field of view and frame index see the same
 * surfaces. Depth stores the Z of the hit, colour maps its surface to a fixed colour. Colour
 * formats other than 200 and 201 skip the scene and get a byte pattern.
 */
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vcam {
namespace {

constexpr double kPi = 3.14159265358979323846;

uint8_t clampByte(double value)
{
    // Clamping comes before the narrowing cast, so 256 becomes 255 instead of wrapping to 0.
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

} // namespace

Vec3 sphereCentre(int frameIndex)
{
    // Frame 75 gives a quarter turn and X = +0.5, frame 225 gives -0.5, and frame 300 is back at
    // 0.
    const double phase = 2 * kPi * (frameIndex % kSpherePeriod) / kSpherePeriod;
    return {kSphereSwing * std::sin(phase), 0.0, kSphereZ};
}

Camera::Camera(int width, int height, const Fov& fov)
    : width_(width), height_(height), scaleX_(2 * std::tan(fov.horizontal / 2.0)),
      scaleY_(2 * std::tan(fov.vertical / 2.0))
{
}

Hit Camera::cast(int x, int y, const Vec3& sphere) const
{
    // Image rows grow downwards while Y points up, hence the swapped terms. Pixel (320, 240) of
    // 640x480 looks along (0, 0, 1).
    const Vec3 d{(double(x) / width_ - 0.5) * scaleX_, (0.5 - double(y) / height_) * scaleY_, 1.0};
    // With d.z = 1 the ray parameter is the depth itself.
    double t = kWallZ;
    Surface surface = Surface::Wall;
    // Testing d.y first keeps level rays from dividing by zero. A d.y of -0.5 meets the floor at
    // depth 2, but -0.25 would meet it at 4, behind the wall.
    if (d.y < 0 && kFloorY / d.y < t) {
        t = kFloorY / d.y;
        surface = Surface::Floor;
    }
    const double a = d.x * d.x + d.y * d.y + d.z * d.z;
    const double b = d.x * sphere.x + d.y * sphere.y + d.z * sphere.z;
    const double c = sphere.x * sphere.x + sphere.y * sphere.y + sphere.z * sphere.z - kSphereRadius * kSphereRadius;
    // From a*t^2 - 2*b*t + c = 0, so the usual 4 and 2 cancel. Straight ahead at a centred sphere:
    // a = 1, b = 1.5, c = 2.09, disc = 0.16, near = 1.1.
    const double disc = b * b - a * c;
    if (disc >= 0) {
        const double near = (b - std::sqrt(disc)) / a;
        if (near > 0 && near < t) {
            t = near;
            surface = Surface::Sphere;
        }
    }
    return {surface, {d.x * t, d.y * t, t}};
}

Rgb surfaceColour(const Hit& hit)
{
    switch (hit.surface) {
    case Surface::Floor:
        return {40, 160, 40};
    case Surface::Sphere:
        return {210, 30, 30};
    case Surface::Wall:
        break;
    }
    // floor() rather than truncation keeps the cells on both sides of zero distinct. Negative odd
    // sums give a remainder of -1, which still selects 230.
    const long cell = std::lround(std::floor(hit.point.x / kCheckerSize) + std::floor(hit.point.y / kCheckerSize));
    const uint8_t grey = (cell % 2 == 0) ? 200 : 230;
    return {grey, grey, grey};
}

int bytesPerPixel(int format)
{
    if (format >= 100 && format <= 103)
        return 2;
    switch (format) {
    case 201: // YUV422
    case 205: // YUYV
    case 203: // GRAY16
        return 2;
    case 202: // GRAY8
        return 1;
    default:
        return 3;
    }
}

void renderDepth(uint8_t* data, int stride, int width, int height, const Fov& fov, int frameIndex,
                 double unitsPerMetre, bool mirror)
{
    const Camera camera(width, height, fov);
    const Vec3 sphere = sphereCentre(frameIndex);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(data + size_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            const Hit hit = camera.cast(mirror ? width - 1 - x : x, y, sphere);
            // The wall is 3000 at 1000 units per metre and 30000 at 10000, both within 16 bits.
            row[x] = static_cast<uint16_t>(std::clamp(std::lround(hit.point.z * unitsPerMetre), 0L, 65535L));
        }
    }
}

void renderColour(uint8_t* data, int stride, int format, int width, int height, const Fov& fov, int frameIndex,
                  bool mirror)
{
    const Camera camera(width, height, fov);
    const Vec3 sphere = sphereCentre(frameIndex);
    auto colourAt = [&](int x, int y) { return surfaceColour(camera.cast(mirror ? width - 1 - x : x, y, sphere)); };

    if (format == 200) { // RGB888
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Rgb c = colourAt(x, y);
                uint8_t* p = data + size_t(y) * stride + size_t(x) * 3;
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
        return;
    }
    if (format == 201) { // YUV422: U Y0 V Y1 per pair of pixels, chroma of the pair's mean
        auto luma = [](const Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; };
        for (int y = 0; y < height; ++y) {
            uint8_t* row = data + size_t(y) * stride;
            for (int x = 0; x < width; x += 2) {
                const Rgb c0 = colourAt(x, y);
                const Rgb c1 = (x + 1 < width) ? colourAt(x + 1, y) : c0;
                const double r = (c0.r + c1.r) / 2.0, g = (c0.g + c1.g) / 2.0, b = (c0.b + c1.b) / 2.0;
                uint8_t* p = row + size_t(x) * 2;
                // The chroma weights cancel for greys, so the wall gets 128 for both U and V.
                p[0] = clampByte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
                p[1] = clampByte(luma(c0));
                if (x + 1 < width) { // an odd width leaves the last pixel only U and Y
                    p[2] = clampByte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
                    p[3] = clampByte(luma(c1));
                }
            }
        }
        return;
    }
    // The pattern counts packed bytes, so it doesn't depend on stride, and row padding is left
    // untouched.
    const size_t rowBytes = size_t(width) * bytesPerPixel(format);
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < rowBytes; ++i)
            data[size_t(y) * stride + i] = static_cast<uint8_t>(y * rowBytes + i + frameIndex);
}

} // namespace vcam
