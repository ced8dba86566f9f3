/*
 * Turns the text of the VCAM_* variables into a Config. loadConfig resets the settings to their
 * defaults, then hands each variable's value to a small parser that either yields a checked value
 * or fails. The parsers are strict: a number counts only if its whole text is used and it lies in
 * range. The first failure becomes the returned error line, and the variables after it are not
 * parsed, so their settings keep the defaults. The parsers work on views into the text that lookup
 * returned, so what the Config keeps is copied.
 */
#include "config.h"

#include <charconv>
#include <string_view>

namespace vcam {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The parts are views into text and live only as long as it does. There is always at least one
// part, and empty ones are kept: "a,,b" gives three and "a," gives two, which lets the callers
// reject a stray comma as a bad item.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        // Without a separator at is npos, and substr then takes everything that is left.
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// Plain decimal digits only: no sign, no spaces, nothing after them.
std::optional<int> parseNumber(std::string_view text, int min, int max)
{
    // from_chars alone would accept a leading minus sign and stop quietly at the first other
    // character.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // With digits only, the error case left is a number too large for int, such as 99999999999,
    // which from_chars reports instead of wrapping.
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// A field of view: a finite angle strictly between 0 and pi.
std::optional<float> parseAngle(std::string_view text)
{
    // Keeps out signs, exponents and the words inf and nan, which from_chars reads as valid
    // doubles.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos)
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Two dots pass the character check, but "1.2.3" is read only up to the second dot, so end
    // falls short and the text is rejected.
    if (error != std::errc() || end != text.data() + text.size() || !(value > 0 && value < kPi))
        return std::nullopt;
    return static_cast<float>(value);
}

template <class T>
struct Choice {
    const char* name;
    T value;
};

// One of the names, as its value; value is left alone for any other text.
template <class T>
bool parseChoice(std::string_view text, std::initializer_list<Choice<T>> choices, T& value)
{
    for (const Choice<T>& choice : choices)
        if (text == choice.name) {
            value = choice.value;
            return true;
        }
    return false;
}

struct FormatName {
    const char* name;
    int format;
};

// WxH@FPS:FORMAT, FORMAT a name from names or a pixel format number.
std::optional<Mode> parseMode(std::string_view text, std::initializer_list<FormatName> names)
{
    // For "640x480@30:1mm" x is 3, at is 7 and colon is 10, which cuts the text into "640", "480",
    // "30" and "1mm".
    const size_t x = text.find('x');
    const size_t at = text.find('@');
    const size_t colon = text.find(':');
    // The separators must also come in this order: otherwise a length such as at - x - 1 below
    // would wrap round to a huge unsigned value.
    if (x == std::string_view::npos || at == std::string_view::npos || colon == std::string_view::npos ||
        !(x < at && at < colon))
        return std::nullopt;
    const auto width = parseNumber(text.substr(0, x), 1, kMaxSide);
    const auto height = parseNumber(text.substr(x + 1, at - x - 1), 1, kMaxSide);
    const auto fps = parseNumber(text.substr(at + 1, colon - at - 1), 1, kMaxFps);
    const std::string_view formatText = text.substr(colon + 1);
    // Names are tried first and a number second. "100um" is not all digits, so it can never be
    // taken for format 100.
    std::optional<int> format;
    for (const FormatName& name : names)
        if (formatText == name.name)
            format = name.format;
    if (!format)
        format = parseNumber(formatText, 0, kMaxFormat);
    if (!width || !height || !fps || !format)
        return std::nullopt;
    return Mode{*width, *height, *fps, *format};
}

std::optional<Fov> parseFov(std::string_view text)
{
    const auto parts = split(text, ',');
    if (parts.size() != 2)
        return std::nullopt;
    const auto h = parseAngle(parts[0]);
    const auto v = parseAngle(parts[1]);
    if (!h || !v)
        return std::nullopt;
    return Fov{*h, *v};
}

bool parseRefuse(std::string_view text, Config& config)
{
    // Flags are set while the list is read, so a bad item leaves the ones before it set although
    // the result is false.
    for (std::string_view item : split(text, ',')) {
        if (item == "mirroring")
            config.refuseMirroring = true;
        else if (item == "depth-start")
            config.refuseDepthStart = true;
        else if (item == "color-start")
            config.refuseColorStart = true;
        else if (item == "video-mode")
            config.refuseVideoMode = true;
        else
            return false;
    }
    return true;
}

// Reads for example "short@30,zero@100" into two entries, in the order given. One bad item
// discards the whole list.
std::optional<std::vector<Glitch>> parseGlitches(std::string_view text)
{
    std::vector<Glitch> glitches;
    for (std::string_view item : split(text, ',')) {
        const size_t at = item.find('@');
        if (at == std::string_view::npos)
            return std::nullopt;
        GlitchKind kind;
        if (!parseChoice<GlitchKind>(item.substr(0, at),
                                     {{"short", GlitchKind::Short},
                                      {"stride", GlitchKind::Stride},
                                      {"zero", GlitchKind::Zero},
                                      {"format", GlitchKind::Format}},
                                     kind))
            return std::nullopt;
        // At least 1, because the driver takes the frame index modulo this number and 0 would
        // divide by zero.
        const auto every = parseNumber(item.substr(at + 1), 1, 1 << 30);
        if (!every)
            return std::nullopt;
        glitches.push_back({kind, *every});
    }
    return glitches;
}

} // namespace

std::string loadConfig(const std::function<const char*(const char*)>& lookup, Config& config)
{
    // Starting from the defaults means that unset variables need no handling below, and that
    // nothing survives from an earlier load.
    config = Config();
    std::string error;
    // Runs parse on the variable's value if it is set; on failure records the error (the first only).
    auto read = [&](const char* name, const char* expected, auto parse) {
        const char* value = lookup(name);
        // Once an error is recorded the remaining variables are skipped, which is why the order of
        // the calls below matters.
        if (!error.empty() || value == nullptr || *value == '\0')
            return;
        if (!parse(std::string_view(value)))
            error = std::string("virtual-camera: ") + name + ": bad value \"" + value + "\" (expected " + expected +
                    ")";
    };

    // The files first, so that a run with a bad value still logs.
    read("VCAM_LOG", "a file", [&](std::string_view v) {
        // The string copies the text, so the setting does not depend on the environment's memory.
        config.logPath = v;
        return true;
    });
    read("VCAM_COUNT", "a file", [&](std::string_view v) {
        config.countPath = v;
        return true;
    });
    read("VCAM_DEVICES", "a number of devices from 0 to 16", [&](std::string_view v) {
        const auto n = parseNumber(v, 0, kMaxDevices);
        // Assigned only on success, so a bad count leaves the default in place.
        if (n)
            config.devices = *n;
        return n.has_value();
    });
    // A sensor's mode, or none for no such sensor.
    auto readSensor = [&](const char* name, const char* expected, std::optional<Mode>& mode,
                          std::initializer_list<FormatName> formats) {
        read(name, expected, [&](std::string_view v) {
            // "none" is handled before parseMode, which would reject it for having no separators.
            // An empty mode means the device lists no such sensor.
            if (v == "none") {
                mode.reset();
                return true;
            }
            mode = parseMode(v, formats);
            return mode.has_value();
        });
    };
    readSensor("VCAM_DEPTH", "WxH@FPS:FORMAT or none, FORMAT 1mm, 100um or a pixel format number", config.depth,
               {{"1mm", 100}, {"100um", 101}});
    // Each sensor accepts only its own format names, but a number from 0 to 255 is taken for
    // either, so a sensor can be given pixels of an unusual format.
    readSensor("VCAM_COLOR", "WxH@FPS:FORMAT or none, FORMAT rgb888, yuv422 or a pixel format number", config.color,
               {{"rgb888", 200}, {"yuv422", 201}});
    read("VCAM_COLOR_MODES", "with-rgb888 or configured", [&](std::string_view v) {
        return parseChoice<ColorModes>(
            v, {{"with-rgb888", ColorModes::WithRgb888}, {"configured", ColorModes::Configured}}, config.colorModes);
    });
    read("VCAM_FOV", "H,V in radians, each between 0 and pi, or none", [&](std::string_view v) {
        // "none" clears the default field of view, whereas leaving the variable unset keeps it.
        if (v == "none") {
            config.fov.reset();
            return true;
        }
        config.fov = parseFov(v);
        return config.fov.has_value();
    });
    read("VCAM_REGISTRATION", "supported, unsupported or refused", [&](std::string_view v) {
        return parseChoice<Registration>(v,
                                         {{"supported", Registration::Supported},
                                          {"unsupported", Registration::Unsupported},
                                          {"refused", Registration::Refused}},
                                         config.registration);
    });
    read("VCAM_REFUSE", "a comma list of mirroring, depth-start, color-start, video-mode",
         [&](std::string_view v) { return parseRefuse(v, config); });
    // The same kinds and stops for either sensor's frames.
    auto readGlitches = [&](const char* name, std::vector<Glitch>& glitches) {
        read(name, "a comma list of KIND@N, KIND short, stride, zero or format, N at least 1",
             [&](std::string_view v) {
                 const auto parsed = parseGlitches(v);
                 if (parsed)
                     glitches = *parsed;
                 return parsed.has_value();
             });
    };
    auto readStopAfter = [&](const char* name, std::optional<int>& stopAfter) {
        read(name, "a number of frames", [&](std::string_view v) {
            // 0 is a valid limit and means that no frame is delivered at all, unlike an unset
            // variable, which sets no limit.
            stopAfter = parseNumber(v, 0, 1 << 30);
            return stopAfter.has_value();
        });
    };
    readGlitches("VCAM_GLITCH", config.glitches);
    readGlitches("VCAM_COLOR_GLITCH", config.colorGlitches);
    readStopAfter("VCAM_STOP_AFTER", config.stopAfter);
    readStopAfter("VCAM_COLOR_STOP_AFTER", config.colorStopAfter);
    read("VCAM_OPEN_DELAY", "milliseconds from 0 to 60000", [&](std::string_view v) {
        const auto ms = parseNumber(v, 0, kMaxOpenDelayMs);
        if (ms)
            config.openDelayMs = *ms;
        return ms.has_value();
    });
    return error;
}

} // namespace vcam
