/*
 * Checks how loadConfig turns VCAM_ variables into a Config, without touching the process
 * environment. Two tables drive it: good values paired with the change they make to a default
 * Config, and bad values that must give an error of a fixed shape. Both kinds go through load,
 * which serves the variables from a map and hands back the error text, empty on success. Good
 * cases are compared as text made by describe, so a field that describe leaves out is a field
 * these tests can't see. A last test sets several variables at once to pin down which error wins
 * and what is still read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "config.h"

namespace vcam {
namespace {

// Every field, so a failing case shows the whole difference.
std::string describe(const Config& c)
{
    std::ostringstream out;
    // An unset mode gets its own word, so it can't be confused with a mode holding odd numbers.
    // Mode{320, 240, 60, 101} prints as 320x240@60:101.
    auto mode = [&](const std::optional<Mode>& m) {
        if (m)
            out << m->width << "x" << m->height << "@" << m->fps << ":" << m->format;
        else
            out << "none";
    };
    out << "devices " << c.devices << " depth ";
    mode(c.depth);
    out << " color ";
    mode(c.color);
    out << " fov ";
    // The stream keeps its default six significant digits, so two angles that differ only beyond
    // that print alike and count as equal.
    if (c.fov)
        out << c.fov->horizontal << "," << c.fov->vertical;
    else
        out << "none";
    // The four refuse flags print as adjacent digits in the order mirroring, depth-start,
    // color-start, video-mode. For "video-mode,mirroring" that reads 1001.
    out << " registration " << int(c.registration) << " refuse " << c.refuseMirroring << c.refuseDepthStart
        << c.refuseColorStart << c.refuseVideoMode << " color-modes " << int(c.colorModes);
    // Entries print in list order, so the same glitches in another order count as a difference.
    // The name keeps the two lists apart when one of them is empty.
    auto glitches = [&](const char* name, const std::vector<Glitch>& list) {
        out << " " << name;
        for (const Glitch& g : list)
            out << " " << int(g.kind) << "@" << g.every;
    };
    // Unset and 0 are different settings and must print differently: "never" against "0".
    auto stop = [](const std::optional<int>& n) { return n ? std::to_string(*n) : "never"; };
    glitches("glitches", c.glitches);
    glitches("color-glitches", c.colorGlitches);
    // The quotes make an empty path visible in a failure message.
    out << " stop-after " << stop(c.stopAfter) << " color-stop-after " << stop(c.colorStopAfter) << " open-delay "
        << c.openDelayMs << " log '" << c.logPath << "' count '" << c.countPath << "'";
    return out.str();
}

// Runs the loader on a made-up environment. The result is the error text, and config is filled in
// place, so each caller starts from a fresh Config.
std::string load(const std::map<std::string, std::string>& env, Config& config)
{
    return loadConfig(
        [&](const char* name) {
            // Uses find rather than operator[], which would not compile on a const map and would
            // otherwise blur absent and empty.
            const auto it = env.find(name);
            // Null stands for a variable that is absent, as with getenv, while a variable set to
            // "" yields a pointer to an empty string. The pointer refers to the map's own string,
            // so env has to outlive the loadConfig call.
            return it == env.end() ? nullptr : it->second.c_str();
        },
        config);
}

// One variable with a value that must be accepted. A change that does nothing states that the
// value leaves the defaults as they are.
struct GoodCase {
    const char* variable;
    const char* value;
    std::function<void(Config&)> change; // from the defaults to what the value gives
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoodCase. It makes a failure name the setting, such as VCAM_DEVICES=16, instead of dumping
// bytes.
void PrintTo(const GoodCase& c, std::ostream* out) { *out << c.variable << "=" << c.value; }

class GoodValue : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodValue, Parses)
{
    const GoodCase& c = GetParam();
    Config expected;
    c.change(expected);
    Config config;
    EXPECT_EQ(load({{c.variable, c.value}}, config), "");
    // Compares the whole Config, so a value that also disturbs an unrelated field fails too.
    EXPECT_EQ(describe(config), describe(expected));
}

// Covers both ends of ranges, such as 0 and 16 devices, and both spellings of a pixel format:
// 100um becomes 101 and 1mm becomes 100, while a plain number such as 102 is taken as it is. An
// unknown variable is ignored without an error.
INSTANTIATE_TEST_SUITE_P(
    Config, GoodValue,
    testing::Values(
        GoodCase{"VCAM_UNRELATED", "x", [](Config&) {}},
        GoodCase{"VCAM_DEPTH", "", [](Config&) {}}, // empty is unset
        GoodCase{"VCAM_DEVICES", "0", [](Config& c) { c.devices = 0; }},
        GoodCase{"VCAM_DEVICES", "16", [](Config& c) { c.devices = 16; }},
        GoodCase{"VCAM_DEPTH", "320x240@60:100um", [](Config& c) { c.depth = Mode{320, 240, 60, 101}; }},
        GoodCase{"VCAM_DEPTH", "1x1@1:1mm", [](Config& c) { c.depth = Mode{1, 1, 1, 100}; }},
        GoodCase{"VCAM_DEPTH", "16384x16384@10000:102", [](Config& c) { c.depth = Mode{16384, 16384, 10000, 102}; }},
        GoodCase{"VCAM_DEPTH", "none", [](Config& c) { c.depth.reset(); }},
        GoodCase{"VCAM_COLOR", "1280x720@15:yuv422", [](Config& c) { c.color = Mode{1280, 720, 15, 201}; }},
        GoodCase{"VCAM_COLOR", "640x480@30:0", [](Config& c) { c.color = Mode{640, 480, 30, 0}; }},
        GoodCase{"VCAM_COLOR", "640x480@30:255", [](Config& c) { c.color = Mode{640, 480, 30, 255}; }},
        GoodCase{"VCAM_COLOR", "none", [](Config& c) { c.color.reset(); }},
        GoodCase{"VCAM_FOV", "1.2,0.9", [](Config& c) { c.fov = Fov{1.2f, 0.9f}; }},
        GoodCase{"VCAM_FOV", "none", [](Config& c) { c.fov.reset(); }},
        GoodCase{"VCAM_REGISTRATION", "supported", [](Config&) {}},
        GoodCase{"VCAM_REGISTRATION", "unsupported", [](Config& c) { c.registration = Registration::Unsupported; }},
        GoodCase{"VCAM_REGISTRATION", "refused", [](Config& c) { c.registration = Registration::Refused; }},
        GoodCase{"VCAM_REFUSE", "video-mode,mirroring",
                 [](Config& c) { c.refuseVideoMode = c.refuseMirroring = true; }},
        GoodCase{"VCAM_REFUSE", "depth-start,color-start",
                 [](Config& c) { c.refuseDepthStart = c.refuseColorStart = true; }},
        GoodCase{"VCAM_GLITCH", "short@3,stride@1,zero@5,format@2",
                 [](Config& c) {
                     // The list keeps the order in which the value was written: short@3 comes
                     // first and format@2 last.
                     c.glitches = {{GlitchKind::Short, 3}, {GlitchKind::Stride, 1}, {GlitchKind::Zero, 5},
                                   {GlitchKind::Format, 2}};
                 }},
        GoodCase{"VCAM_COLOR_GLITCH", "format@1,short@4",
                 [](Config& c) { c.colorGlitches = {{GlitchKind::Format, 1}, {GlitchKind::Short, 4}}; }},
        GoodCase{"VCAM_COLOR_GLITCH", "zero@1073741824",
                 [](Config& c) { c.colorGlitches = {{GlitchKind::Zero, 1 << 30}}; }},
        GoodCase{"VCAM_STOP_AFTER", "0", [](Config& c) { c.stopAfter = 0; }},
        GoodCase{"VCAM_STOP_AFTER", "25", [](Config& c) { c.stopAfter = 25; }},
        GoodCase{"VCAM_COLOR_STOP_AFTER", "0", [](Config& c) { c.colorStopAfter = 0; }},
        GoodCase{"VCAM_COLOR_STOP_AFTER", "10", [](Config& c) { c.colorStopAfter = 10; }},
        GoodCase{"VCAM_COLOR_MODES", "with-rgb888", [](Config&) {}},
        GoodCase{"VCAM_COLOR_MODES", "configured", [](Config& c) { c.colorModes = ColorModes::Configured; }},
        GoodCase{"VCAM_OPEN_DELAY", "0", [](Config&) {}},
        GoodCase{"VCAM_OPEN_DELAY", "60000", [](Config& c) { c.openDelayMs = 60000; }},
        GoodCase{"VCAM_LOG", "/tmp/x.log", [](Config& c) { c.logPath = "/tmp/x.log"; }},
        GoodCase{"VCAM_COUNT", "/tmp/n", [](Config& c) { c.countPath = "/tmp/n"; }}));

// Needs no expected Config, since only the error text is checked.
struct BadCase {
    const char* variable;
    const char* value;
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.variable << "=" << c.value; }

class BadValue : public testing::TestWithParam<BadCase> {};

TEST_P(BadValue, IsOneLineNamingVariableAndValue)
{
    const BadCase& c = GetParam();
    Config config;
    const std::string error = load({{c.variable, c.value}}, config);
    // For VCAM_DEVICES=17 the message must begin: virtual-camera: VCAM_DEVICES: bad value "17"
    // (expected. What follows is left open, so the hint can be reworded freely.
    const std::string start =
        std::string("virtual-camera: ") + c.variable + ": bad value \"" + c.value + "\" (expected ";
    // substr cuts at the end of a shorter string, so a message that is too short fails the
    // comparison instead of throwing.
    EXPECT_EQ(error.substr(0, start.size()), start) << error;
    EXPECT_EQ(error.back(), ')');
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// Many entries sit one step past an accepted limit: 17 devices, 16385 wide, format 256,
// zero@1073741825, delay 60001. Others show that names are case-sensitive, that stray spaces,
// signs and trailing commas are refused, and that format names belong to one stream: 1mm is good
// for depth but bad for color. "never" is only a word of describe, not an accepted stop value.
INSTANTIATE_TEST_SUITE_P(
    Config, BadValue,
    testing::Values(
        BadCase{"VCAM_DEVICES", "-1"}, BadCase{"VCAM_DEVICES", "+1"}, BadCase{"VCAM_DEVICES", "17"},
        BadCase{"VCAM_DEVICES", " 1"}, BadCase{"VCAM_DEVICES", "1.5"}, BadCase{"VCAM_DEVICES", "two"},
        BadCase{"VCAM_DEVICES", "99999999999999999999"},
        BadCase{"VCAM_DEPTH", "64x"}, BadCase{"VCAM_DEPTH", "640x480@30"}, BadCase{"VCAM_DEPTH", "640x480:1mm"},
        BadCase{"VCAM_DEPTH", "640*480@30:1mm"}, BadCase{"VCAM_DEPTH", "640x480@30,1mm"},
        BadCase{"VCAM_DEPTH", "640x480:30@1mm"}, BadCase{"VCAM_DEPTH", "640x480@30:1mm:1mm"},
        BadCase{"VCAM_DEPTH", "0x480@30:1mm"}, BadCase{"VCAM_DEPTH", "640x0@30:1mm"},
        BadCase{"VCAM_DEPTH", "640x480@0:1mm"}, BadCase{"VCAM_DEPTH", "-640x480@30:1mm"},
        BadCase{"VCAM_DEPTH", "16385x480@30:1mm"}, BadCase{"VCAM_DEPTH", "99999999999x480@30:1mm"},
        BadCase{"VCAM_DEPTH", "640x480@30:"}, BadCase{"VCAM_DEPTH", "640x480@30:2mm"},
        BadCase{"VCAM_DEPTH", "640x480@30:-1"}, BadCase{"VCAM_DEPTH", "640x480@30:256"}, BadCase{"VCAM_DEPTH", "640x480@30:rgb888"},
        BadCase{"VCAM_DEPTH", "None"},
        BadCase{"VCAM_COLOR", "640x480@30:bgr"}, BadCase{"VCAM_COLOR", "640x480@30:1mm"},
        BadCase{"VCAM_COLOR", "640x480@30:rgb888 "}, BadCase{"VCAM_COLOR", "x@:"},
        BadCase{"VCAM_FOV", "1.0"}, BadCase{"VCAM_FOV", "1.0,"}, BadCase{"VCAM_FOV", ",0.8"},
        BadCase{"VCAM_FOV", "1.0;0.8"}, BadCase{"VCAM_FOV", "1.0,0.8,0.5"}, BadCase{"VCAM_FOV", "0,0.8"},
        BadCase{"VCAM_FOV", "-1,0.8"}, BadCase{"VCAM_FOV", "3.2,0.8"}, BadCase{"VCAM_FOV", "nan,0.8"},
        BadCase{"VCAM_FOV", "inf,0.8"}, BadCase{"VCAM_FOV", "1..0,0.8"},
        BadCase{"VCAM_REGISTRATION", "on"}, BadCase{"VCAM_REGISTRATION", "Supported"},
        BadCase{"VCAM_REFUSE", "mirror"}, BadCase{"VCAM_REFUSE", "mirroring,"}, BadCase{"VCAM_REFUSE", ",mirroring"},
        BadCase{"VCAM_REFUSE", "depth-start;color-start"},
        BadCase{"VCAM_GLITCH", "short"}, BadCase{"VCAM_GLITCH", "short@0"}, BadCase{"VCAM_GLITCH", "short@-1"},
        BadCase{"VCAM_GLITCH", "long@2"}, BadCase{"VCAM_GLITCH", "short@2,"}, BadCase{"VCAM_GLITCH", "short@x"},
        BadCase{"VCAM_GLITCH", "short@2@3"}, BadCase{"VCAM_GLITCH", "@2"},
        BadCase{"VCAM_STOP_AFTER", "-1"}, BadCase{"VCAM_STOP_AFTER", "never"}, BadCase{"VCAM_STOP_AFTER", "1e3"},
        BadCase{"VCAM_STOP_AFTER", "99999999999"},
        BadCase{"VCAM_COLOR_GLITCH", "stride"}, BadCase{"VCAM_COLOR_GLITCH", "zero@0"},
        BadCase{"VCAM_COLOR_GLITCH", "yuv@1"}, BadCase{"VCAM_COLOR_GLITCH", "format@1,"},
        BadCase{"VCAM_COLOR_GLITCH", "zero@1073741825"},
        BadCase{"VCAM_COLOR_STOP_AFTER", "-1"}, BadCase{"VCAM_COLOR_STOP_AFTER", "never"},
        BadCase{"VCAM_COLOR_MODES", "Configured"}, BadCase{"VCAM_COLOR_MODES", "rgb888"},
        BadCase{"VCAM_COLOR_MODES", "configured,with-rgb888"}, BadCase{"VCAM_OPEN_DELAY", "60001"},
        BadCase{"VCAM_OPEN_DELAY", "-5"}, BadCase{"VCAM_OPEN_DELAY", "2s"}));

// Depth and fov are both bad, yet only depth may be named. The map answers lookups by name, so
// which error comes first is decided by loadConfig and not by the order written here.
TEST(Config, FirstBadValueIsReportedAndFilesAreStillRead)
{
    Config config;
    const std::string error =
        load({{"VCAM_DEPTH", "64x"}, {"VCAM_FOV", "x"}, {"VCAM_LOG", "/tmp/l"}, {"VCAM_COUNT", "/tmp/c"}}, config);
    EXPECT_NE(error.find("VCAM_DEPTH"), std::string::npos) << error;
    EXPECT_EQ(error.find("VCAM_FOV"), std::string::npos) << error;
    // Both paths must be filled in even though an error was returned, so the loader can't simply
    // stop at the first bad value before reading them.
    EXPECT_EQ(config.logPath, "/tmp/l");
    EXPECT_EQ(config.countPath, "/tmp/c");
}

} // namespace
} // namespace vcam
