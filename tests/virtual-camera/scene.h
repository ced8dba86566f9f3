#pragma once

// The synthetic scene and its ray casting. Camera coordinates in metres, as OpenNI2's world
// coordinates: X right, Y up, Z forward. Everything is a function of the frame index only.

#include <cstdint>

#include "config.h"

namespace vcam {

constexpr double kWallZ = 3.0;
constexpr double kFloorY = -1.0;
constexpr double kSphereRadius = 0.4;
constexpr double kSphereZ = 1.5;
constexpr double kSphereSwing = 0.5; // the centre's X goes between -swing and +swing
constexpr int kSpherePeriod = 300;   // frames
constexpr double kCheckerSize = 0.25;

struct Vec3 {
    double x, y, z;
};

enum class Surface { Wall, Floor, Sphere };

struct Hit {
    Surface surface;
    Vec3 point;
};

struct Rgb {
    uint8_t r, g, b;
};

Vec3 sphereCentre(int frameIndex);

// Rays through the pixels of a width x height image, the same ones that OpenNI2's depth-to-world
// conversion assumes: pixel (x, y) looks along ((x/W - 0.5) 2tan(h/2), (0.5 - y/H) 2tan(v/2), 1).
class Camera {
public:
    Camera(int width, int height, const Fov& fov);
    Hit cast(int x, int y, const Vec3& sphere) const;

private:
    int width_, height_;
    double scaleX_, scaleY_;
};

Rgb surfaceColour(const Hit& hit);

int bytesPerPixel(int format);

// A depth image of 16-bit values in units of 1/unitsPerMetre metres, rows stride bytes apart.
void renderDepth(uint8_t* data, int stride, int width, int height, const Fov& fov, int frameIndex,
                 double unitsPerMetre, bool mirror);

// A colour image with rows stride bytes apart: RGB888 and YUV422 show the scene, other formats get a
// fixed pattern.
void renderColour(uint8_t* data, int stride, int format, int width, int height, const Fov& fov, int frameIndex,
                  bool mirror);

} // namespace vcam
