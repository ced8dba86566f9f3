#pragma once

// The virtual camera's settings, read from VCAM_* environment variables. No OpenNI2 here, so the
// parsing can be tested on its own.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vcam {

struct Mode {
    int width = 0;
    int height = 0;
    int fps = 0;
    int format = 0; // an OniPixelFormat value, possibly one OpenNI2 has no name for
};

struct Fov {
    float horizontal = 0;
    float vertical = 0;
};

// Also what the scene is cast with when the field of view is not reported.
constexpr Fov kDefaultFov{1.0226f, 0.7966f};

enum class Registration { Supported, Unsupported, Refused };

// What the colour sensor lists: its configured mode, plus RGB888 at the depth size when that mode is
// not RGB888 (what the viewer looks for), or the configured mode alone.
enum class ColorModes { WithRgb888, Configured };

enum class GlitchKind { Short, Stride, Zero, Format };

struct Glitch {
    GlitchKind kind;
    int every; // frames every, 2 * every, ... counting from 1
};

struct Config {
    int devices = 1;
    std::optional<Mode> depth = Mode{640, 480, 30, 100};
    std::optional<Mode> color = Mode{640, 480, 30, 200};
    std::optional<Fov> fov = kDefaultFov;
    Registration registration = Registration::Supported;
    bool refuseMirroring = false;
    bool refuseDepthStart = false;
    bool refuseColorStart = false;
    bool refuseVideoMode = false;
    ColorModes colorModes = ColorModes::WithRgb888;
    std::vector<Glitch> glitches;      // depth frames
    std::vector<Glitch> colorGlitches; // colour frames
    std::optional<int> stopAfter;      // depth frames; none = never stops
    std::optional<int> colorStopAfter; // colour frames; none = never stops
    int openDelayMs = 0;               // how long opening the device takes
    std::string logPath;          // empty = no log
    std::string countPath;        // empty = no count file
};

// The largest values accepted, so that every frame size fits in an int.
constexpr int kMaxDevices = 16;
constexpr int kMaxSide = 16384;
constexpr int kMaxFps = 10000;
// OniPixelFormat holds no more (its enumerators span 100 to 205).
constexpr int kMaxFormat = 255;
constexpr int kMaxOpenDelayMs = 60000;

// Reads every variable through lookup (which returns nullptr for an unset one; an empty value counts
// as unset). Returns the error line for the first bad value, or an empty string when all are good.
std::string loadConfig(const std::function<const char*(const char*)>& lookup, Config& config);

} // namespace vcam
