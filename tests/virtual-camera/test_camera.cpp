// The driver as the viewer meets it: through the real OpenNI2 runtime, which loads the staged driver
// (LD_LIBRARY_PATH must start with the stage directory).

#include <OpenNI.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "scene.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace vcam {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Runtime clears these before and after each use. A setting left out of this list could leak in
// from the shell or from an earlier test.
const char* const kVariables[] = {
    "VCAM_DEVICES", "VCAM_DEPTH",  "VCAM_COLOR",        "VCAM_COLOR_MODES", "VCAM_FOV",              "VCAM_REGISTRATION",
    "VCAM_REFUSE",  "VCAM_GLITCH", "VCAM_COLOR_GLITCH", "VCAM_STOP_AFTER",  "VCAM_COLOR_STOP_AFTER", "VCAM_LOG",
    "VCAM_COUNT",   "VCAM_OPEN_DELAY"};

// A scratch file name, removed at the end of the test.
class TempFile {
public:
    // Removing a leftover first means lines() can't return what an earlier run wrote. The process
    // id separates test processes running at once; within one process, two objects with the same
    // tag would share a file.
    explicit TempFile(const char* tag)
        : path_(testing::TempDir() + "vcam-" + std::to_string(getpid()) + "-" + tag) { std::remove(path_.c_str()); }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    std::vector<std::string> lines() const
    {
        // A file that can't be opened gives an empty list, which then fails the caller's
        // comparison or countOf().
        std::vector<std::string> lines;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::string path_;
};

// The runtime brought up with the given VCAM_* settings (and no others), and torn down after.
class Runtime {
public:
    explicit Runtime(const Env& env)
    {
        // The environment is complete before initialize() brings up the drivers, so a setting is
        // in place however early it is read.
        for (const char* name : kVariables)
            unsetenv(name);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        // The result is kept rather than asserted, because gtest's ASSERT macros return from the
        // function and can't be used in a constructor.
        ok_ = openni::OpenNI::initialize() == openni::STATUS_OK;
    }
    ~Runtime()
    {
        // The members' own destructors run after this body, and so after shutdown(); closing here
        // keeps the order streams, device, runtime. A test may already have closed some or all of
        // these, and the CallLog cases expect the repeated calls to add no driver call.
        depth.destroy();
        color.destroy();
        device.close();
        openni::OpenNI::shutdown();
        for (const char* name : kVariables)
            unsetenv(name);
    }
    bool ok() const { return ok_; }

    // Opens the first device and creates its depth and colour streams.
    void openStreams()
    {
        ASSERT_TRUE(ok_) << openni::OpenNI::getExtendedError();
        ASSERT_EQ(device.open(openni::ANY_DEVICE), openni::STATUS_OK) << openni::OpenNI::getExtendedError();
        ASSERT_EQ(depth.create(device, openni::SENSOR_DEPTH), openni::STATUS_OK);
        ASSERT_EQ(color.create(device, openni::SENSOR_COLOR), openni::STATUS_OK);
    }

    // Tests work on these handles directly and need not open them all: ColourModes creates only
    // the colour stream, and Devices creates none.
    openni::Device device;
    openni::VideoStream depth;
    openni::VideoStream color;

private:
    bool ok_ = false;
};

// The next frame; the bounded wait only keeps a broken driver from hanging the test.
void next(openni::VideoStream& stream, openni::VideoFrameRef& frame)
{
    // With a single stream in the array, the ready index carries no news and is ignored; the
    // status alone says whether a frame came. The wait is in milliseconds.
    openni::VideoStream* streams[] = {&stream};
    int ready = -1;
    // A failed ASSERT returns from this function only, so tests that go on to use the frame wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(openni::OpenNI::waitForAnyStream(streams, 1, &ready, 10000), openni::STATUS_OK);
    ASSERT_EQ(stream.readFrame(&frame), openni::STATUS_OK);
}

uint16_t depthAt(const openni::VideoFrameRef& frame, int x, int y)
{
    // The stride counts bytes, so the row is found before the cast to 16-bit values. With a stride
    // of 1280, pixel (3, 2) starts at byte 2566.
    const auto* row = static_cast<const uint8_t*>(frame.getData()) + size_t(y) * frame.getStrideInBytes();
    return reinterpret_cast<const uint16_t*>(row)[x];
}

// The field of view appears twice, as the text handed to the driver and as the numbers the test
// calculates with. The two must be kept equal.
struct GeometryCase {
    const char* depth;
    const char* fov;
    float hfov, vfov;
};

// gtest finds PrintTo through the namespace of its argument and uses it to describe the parameter
// in its output, instead of dumping the bytes of the struct.
void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.depth << " fov " << c.fov; }

class Geometry : public testing::TestWithParam<GeometryCase> {};

// Every sampled pixel, turned into a world point by the runtime, lies on the surface the scene puts
// there: the scene and OpenNI2's depth-to-world conversion agree.
TEST_P(Geometry, RuntimeWorldPointsLieOnTheScene)
{
    const GeometryCase& c = GetParam();
    Runtime runtime(Env{{"VCAM_DEPTH", c.depth}, {"VCAM_FOV", c.fov}});
    runtime.openStreams();
    openni::VideoStream& depth = runtime.depth;
    // The reported angles must match before anything else counts, since the camera below is built
    // from the same numbers.
    EXPECT_FLOAT_EQ(depth.getHorizontalFieldOfView(), c.hfov);
    EXPECT_FLOAT_EQ(depth.getVerticalFieldOfView(), c.vfov);
    ASSERT_EQ(depth.start(), openni::STATUS_OK);
    openni::VideoFrameRef frame;
    ASSERT_NO_FATAL_FAILURE(next(depth, frame));

    const int width = frame.getWidth();
    const int height = frame.getHeight();
    // The runtime does not scale 100 um depth: its world point comes out in the stream's unit.
    const double unitsPerMetre =
        frame.getVideoMode().getPixelFormat() == openni::PIXEL_FORMAT_DEPTH_100_UM ? 10000 : 1000;
    const Camera camera(width, height, Fov{c.hfov, c.vfov});
    // The sphere is placed by the index of the frame received, not by a count of reads, so it does
    // not matter which frame arrives first.
    const Vec3 centre = sphereCentre(frame.getFrameIndex());
    // Half a unit of rounding, a little widened by the ray's slope.
    const double tolerance = unitsPerMetre / 1000;
    // Hits per Surface value. Without the checks on these at the end, the test could pass although
    // the samples never met one of the surfaces.
    int seen[3] = {};
    // Steps of 7 and 5 keep the run short: 640x480 gives 69 rows of 128 samples. At 160x120 there
    // are still 18 rows of 32.
    for (int y = 0; y < height; y += 7)
        for (int x = 0; x < width; x += 5) {
            const uint16_t value = depthAt(frame, x, y);
            // Zero stands for no reading in OpenNI. The wall closes the scene behind the other
            // surfaces, so a ray always has a depth.
            ASSERT_GT(value, 0) << x << "," << y;
            float wx, wy, wz;
            ASSERT_EQ(openni::CoordinateConverter::convertDepthToWorld(depth, x, y, value, &wx, &wy, &wz),
                      openni::STATUS_OK);
            const Hit hit = camera.cast(x, y, centre);
            seen[int(hit.surface)]++;
            // Adds the pixel and its values to the message of a failing check below, which would
            // otherwise not say where in the image it happened.
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y << " value " << value << " world " << wx
                                            << "," << wy << "," << wz);
            // The conversion passes Z through unscaled, so it must equal the stored value.
            EXPECT_FLOAT_EQ(wz, value);
            // Each surface fixes a different quantity: the wall its Z, the floor its Y, and the
            // sphere the distance from its centre.
            switch (hit.surface) {
            case Surface::Wall:
                // 3000 in millimetres, 30000 in units of 100 um. The tolerance is 1 or 10 units,
                // which is one millimetre either way.
                EXPECT_NEAR(wz, kWallZ * unitsPerMetre, tolerance);
                break;
            case Surface::Floor:
                EXPECT_NEAR(wy, kFloorY * unitsPerMetre, tolerance);
                break;
            case Surface::Sphere:
                // World and centre must be in the same unit before subtracting. The distance
                // should come out as 400, or 4000 for 100 um depth.
                EXPECT_NEAR(std::hypot(wx - centre.x * unitsPerMetre, wy - centre.y * unitsPerMetre,
                                       wz - centre.z * unitsPerMetre),
                            kSphereRadius * unitsPerMetre, tolerance);
                break;
            }
        }
    EXPECT_GT(seen[int(Surface::Wall)], 0);
    EXPECT_GT(seen[int(Surface::Floor)], 0);
    EXPECT_GT(seen[int(Surface::Sphere)], 0);
}

// The cases vary the resolution, the field of view and the depth unit, so an error in one of the
// scale factors can't hide behind a single fixed combination.
INSTANTIATE_TEST_SUITE_P(Camera, Geometry,
                         testing::Values(GeometryCase{"640x480@30:1mm", "1.0226,0.7966", 1.0226f, 0.7966f},
                                         GeometryCase{"640x480@30:1mm", "1.4,1.1", 1.4f, 1.1f},
                                         GeometryCase{"160x120@30:1mm", "1.0226,0.7966", 1.0226f, 0.7966f},
                                         GeometryCase{"160x120@30:1mm", "1.4,1.1", 1.4f, 1.1f},
                                         GeometryCase{"320x240@30:100um", "1.0226,0.7966", 1.0226f, 0.7966f}));

// Other is returned by lookOf() alone and is never an expected value, so an unknown colour fails
// the comparison.
enum class Look { Wall, Floor, Sphere, Other };

// What a colour pixel shows: RGB888 by its colour, YUV422 by its luma alone.
Look lookOf(const openni::VideoFrameRef& frame, int x, int y)
{
    const auto* data = static_cast<const uint8_t*>(frame.getData()) + size_t(y) * frame.getStrideInBytes();
    if (frame.getVideoMode().getPixelFormat() == openni::PIXEL_FORMAT_RGB888) {
        // The RGB values here and below repeat those in surfaceColour() and have to change
        // together with them. The comparison is exact because RGB888 stores them unconverted.
        const uint8_t* p = data + x * 3;
        if (p[0] == 210 && p[1] == 30 && p[2] == 30)
            return Look::Sphere;
        if (p[0] == 40 && p[1] == 160 && p[2] == 40)
            return Look::Floor;
        if (p[0] == p[1] && p[1] == p[2] && (p[0] == 200 || p[0] == 230))
            return Look::Wall;
        return Look::Other;
    }
    // Four bytes, U Y0 V Y1, cover two pixels. For x = 5 the pair starts at byte 8 and the luma is
    // at byte 11.
    const int luma = data[(x / 2) * 4 + (x % 2 == 0 ? 1 : 3)];
    // The sphere's 210, 30, 30 has a luma of 62.79 + 17.61 + 3.42 = 83.82, and the floor's 40,
    // 160, 40 has 110.44. Chroma is shared by two pixels and would blur at an edge, luma is not.
    if (std::abs(luma - 84) <= 1)
        return Look::Sphere;
    if (std::abs(luma - 110) <= 1)
        return Look::Floor;
    // The luma weights add up to 1, so a grey keeps its value.
    if (luma == 200 || luma == 230)
        return Look::Wall;
    return Look::Other;
}

struct RegistrationCase {
    const char* color;
    // Applies to the depth stream only; the test does not touch the mirroring of colour.
    bool mirrorDepth;
};

void PrintTo(const RegistrationCase& c, std::ostream* out)
{
    *out << c.color << (c.mirrorDepth ? " depth mirrored" : "");
}

class Registration : public testing::TestWithParam<RegistrationCase> {};

// Of the same frame index and size, pixel (x, y) of the colour image shows the surface that the
// depth image has there (or at the mirrored column when only depth is mirrored).
TEST_P(Registration, ColourShowsTheSurfaceOfTheDepthPixel)
{
    const RegistrationCase& c = GetParam();
    // Depth keeps its default mode. The size checks further down confirm that it matches the
    // colour mode, without which comparing pixel by pixel would mean nothing.
    Runtime runtime(Env{{"VCAM_COLOR", c.color}});
    runtime.openStreams();
    ASSERT_EQ(runtime.depth.setMirroringEnabled(c.mirrorDepth), openni::STATUS_OK);
    EXPECT_EQ(runtime.depth.getMirroringEnabled(), c.mirrorDepth);
    // Support is asserted first, then the switch, and then the mode is read back, so a failure
    // shows which of the three went wrong.
    ASSERT_TRUE(runtime.device.isImageRegistrationModeSupported(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR));
    ASSERT_EQ(runtime.device.setImageRegistrationMode(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR), openni::STATUS_OK);
    EXPECT_EQ(runtime.device.getImageRegistrationMode(), openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR);
    ASSERT_EQ(runtime.depth.start(), openni::STATUS_OK);
    ASSERT_EQ(runtime.color.start(), openni::STATUS_OK);

    // A pair of the same frame index: the one behind reads on until they meet.
    openni::VideoFrameRef depth, color;
    ASSERT_NO_FATAL_FAILURE(next(runtime.depth, depth));
    ASSERT_NO_FATAL_FAILURE(next(runtime.color, color));
    // The two streams need not deliver in step. With depth at 2 and colour at 5, depth is read
    // until it reaches 5; if it jumps to 6, colour takes its turn. The limit of 100 reads ends the
    // search if they never meet.
    for (int i = 0; i < 100 && depth.getFrameIndex() != color.getFrameIndex(); ++i) {
        if (depth.getFrameIndex() < color.getFrameIndex())
            ASSERT_NO_FATAL_FAILURE(next(runtime.depth, depth));
        else
            ASSERT_NO_FATAL_FAILURE(next(runtime.color, color));
    }
    ASSERT_EQ(depth.getFrameIndex(), color.getFrameIndex());
    const int width = depth.getWidth();
    const int height = depth.getHeight();
    ASSERT_EQ(color.getWidth(), width);
    ASSERT_EQ(color.getHeight(), height);

    // One counter per Look value. The last one stays at zero, since Other is never expected.
    int seen[4] = {};
    for (int y = 0; y < height; y += 6)
        for (int x = 0; x < width; x += 4) {
            float wx, wy, wz;
            // Only wy and wz are used. They do not depend on the column, so a mirrored depth image
            // is classified by the same rule.
            openni::CoordinateConverter::convertDepthToWorld(runtime.depth, x, y, depthAt(depth, x, y), &wx, &wy, &wz);
            // In millimetres: the wall has Z 3000 and the floor Y -1000. What remains is the
            // sphere, which can't be taken for either, as it stays within 400 of Y 0 and well in
            // front of the wall.
            const Look expected = std::abs(wz - 3000) < 1    ? Look::Wall
                                  : std::abs(wy + 1000) < 2 ? Look::Floor
                                                            : Look::Sphere;
            seen[int(expected)]++;
            // Mirrored, depth column 0 of 640 is compared with colour column 639.
            EXPECT_EQ(int(lookOf(color, c.mirrorDepth ? width - 1 - x : x, y)), int(expected)) << x << "," << y;
        }
    EXPECT_GT(seen[int(Look::Wall)], 0);
    EXPECT_GT(seen[int(Look::Floor)], 0);
    EXPECT_GT(seen[int(Look::Sphere)], 0);
}

INSTANTIATE_TEST_SUITE_P(Camera, Registration,
                         testing::Values(RegistrationCase{"640x480@30:rgb888", false},
                                         RegistrationCase{"640x480@30:rgb888", true},
                                         RegistrationCase{"640x480@30:yuv422", false}));

// There is no height here because expectLayout() wants 240 for each case, even the one whose
// width, stride and data size are zero.
struct Layout {
    int width, stride, dataSize;
    openni::PixelFormat format;
};

struct GlitchCase {
    const char* variable; // VCAM_GLITCH for the depth stream, VCAM_COLOR_GLITCH for the colour stream
    const char* glitch;
    // What the even and the odd frames must look like: bad belongs to even frame indices, good to
    // odd ones.
    Layout good, bad;
};

void PrintTo(const GlitchCase& c, std::ostream* out) { *out << c.variable << "=" << c.glitch; }

class Glitches : public testing::TestWithParam<GlitchCase> {};

void expectLayout(const openni::VideoFrameRef& frame, const Layout& layout)
{
    EXPECT_EQ(frame.getWidth(), layout.width);
    EXPECT_EQ(frame.getHeight(), 240);
    EXPECT_EQ(frame.getStrideInBytes(), layout.stride);
    // The data size is checked apart from stride and height because they may disagree: a short
    // frame claims 240 rows but holds the bytes of 120.
    EXPECT_EQ(frame.getDataSize(), layout.dataSize);
    EXPECT_EQ(frame.getVideoMode().getPixelFormat(), layout.format);
}

const uint8_t* row(const openni::VideoFrameRef& frame, int y)
{
    // Using the frame's own stride lets frames of different padding be compared. Row 239 starts at
    // byte 152960 with a stride of 640, and at 168256 with 704.
    return static_cast<const uint8_t*>(frame.getData()) + size_t(y) * frame.getStrideInBytes();
}

// Every second frame of the glitching stream is malformed in the promised way, and the others are whole.
TEST_P(Glitches, EverySecondFrameHasTheLayout)
{
    const GlitchCase& c = GetParam();
    // Both streams are set to 320x240, so one expected height serves either. The glitch setting
    // comes from the case and affects the stream its variable names.
    Runtime runtime(Env{{"VCAM_DEPTH", "320x240@30:1mm"}, {"VCAM_COLOR", "320x240@30:rgb888"}, {c.variable, c.glitch}});
    runtime.openStreams();
    openni::VideoStream& stream = std::string(c.variable) == "VCAM_GLITCH" ? runtime.depth : runtime.color;
    ASSERT_EQ(stream.start(), openni::STATUS_OK);
    // Each VideoFrameRef holds its own reference, so the good and the bad frame stay readable
    // while further frames are read into the third.
    openni::VideoFrameRef good, bad, frame;
    // Runs until a frame of each parity has been kept. The limit ends the loop if one kind never
    // comes, and the ASSERT after it reports that.
    for (int i = 0; i < 100 && !(good.isValid() && bad.isValid()); ++i) {
        ASSERT_NO_FATAL_FAILURE(next(stream, frame));
        (frame.getFrameIndex() % 2 == 0 ? bad : good) = frame;
    }
    ASSERT_TRUE(good.isValid() && bad.isValid());
    expectLayout(good, c.good);
    expectLayout(bad, c.bad);
    // Where a malformed frame still covers every row, the rows hold the scene: the bottom row is floor,
    // the same in every frame.
    if (bad.getWidth() > 0 && bad.getDataSize() >= bad.getStrideInBytes() * 240) {
        // Compares the bytes of a good row only, which leaves out the padding of a frame with a
        // wider stride. Short and zero frames do not get here, since they lack a row 239 to read.
        EXPECT_EQ(std::memcmp(row(bad, 239), row(good, 239), size_t(c.good.stride)), 0);
    }
}

constexpr auto kDepth1mm = openni::PIXEL_FORMAT_DEPTH_1_MM;
constexpr auto kRgb888 = openni::PIXEL_FORMAT_RGB888;
// 320 pixels of 2 bytes make a stride of 640; the colour layout below has 3 bytes per pixel and so
// 960.
constexpr Layout kGoodDepth{320, 640, 640 * 240, kDepth1mm};
constexpr Layout kGoodColour{320, 960, 960 * 240, kRgb888};

// Against the good layout, short halves the data, stride adds 64 bytes to each row, zero empties
// width, stride and data size but keeps the format, and format changes nothing but the announced
// pixel format.
INSTANTIATE_TEST_SUITE_P(
    Camera, Glitches,
    testing::Values(GlitchCase{"VCAM_GLITCH", "short@2", kGoodDepth, {320, 640, 640 * 120, kDepth1mm}},
                    GlitchCase{"VCAM_GLITCH", "stride@2", kGoodDepth, {320, 640 + 64, (640 + 64) * 240, kDepth1mm}},
                    GlitchCase{"VCAM_GLITCH", "zero@2", kGoodDepth, {0, 0, 0, kDepth1mm}},
                    GlitchCase{"VCAM_GLITCH", "format@2", kGoodDepth, {320, 640, 640 * 240, kRgb888}},
                    GlitchCase{"VCAM_COLOR_GLITCH", "short@2", kGoodColour, {320, 960, 960 * 120, kRgb888}},
                    GlitchCase{"VCAM_COLOR_GLITCH", "stride@2", kGoodColour, {320, 960 + 64, (960 + 64) * 240, kRgb888}},
                    GlitchCase{"VCAM_COLOR_GLITCH", "zero@2", kGoodColour, {0, 0, 0, kRgb888}},
                    GlitchCase{"VCAM_COLOR_GLITCH", "format@2", kGoodColour, {320, 960, 960 * 240, kDepth1mm}}));

struct FormatCase {
    const char* variable;
    const char* value;
    // The expected size per pixel, written out here rather than taken from bytesPerPixel(), so the
    // test does not repeat the code it checks.
    int bytesPerPixel;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.variable << "=" << c.value; }

class FormatNumbers : public testing::TestWithParam<FormatCase> {};

// Formats given by number stream whole frames of their pixel size; depth stays in millimetres.
TEST_P(FormatNumbers, StreamFramesOfTheirPixelSize)
{
    const FormatCase& c = GetParam();
    // The stream that the case does not name runs with its default mode and is created but not
    // started.
    Runtime runtime(Env{{c.variable, c.value}});
    runtime.openStreams();
    openni::VideoStream& stream = std::string(c.variable) == "VCAM_DEPTH" ? runtime.depth : runtime.color;
    ASSERT_EQ(stream.start(), openni::STATUS_OK);
    openni::VideoFrameRef frame;
    ASSERT_NO_FATAL_FAILURE(next(stream, frame));
    EXPECT_EQ(frame.getWidth(), 64);
    EXPECT_EQ(frame.getHeight(), 48);
    // Rows are expected without padding: at 3 bytes per pixel the stride is 192 and the frame 9216
    // bytes.
    EXPECT_EQ(frame.getStrideInBytes(), 64 * c.bytesPerPixel);
    EXPECT_EQ(frame.getDataSize(), 64 * 48 * c.bytesPerPixel);
    // The value check makes sense for depth alone. Pixel (0, 0) looks up and to the left, where
    // neither floor nor sphere is in the way, so it shows the wall at 3000 mm.
    if (&stream == &runtime.depth) {
        EXPECT_EQ(depthAt(frame, 0, 0), 3000); // a corner of the wall
    }
}

// Depth announced as 200 still has 2 bytes per pixel, although that number means 3 bytes for
// colour. The 255 of the last case has no entry in bytesPerPixel() and takes its default of 3.
INSTANTIATE_TEST_SUITE_P(Camera, FormatNumbers,
                         testing::Values(FormatCase{"VCAM_DEPTH", "64x48@30:102", 2},
                                         FormatCase{"VCAM_DEPTH", "64x48@30:200", 2},
                                         FormatCase{"VCAM_COLOR", "64x48@30:202", 1},
                                         FormatCase{"VCAM_COLOR", "64x48@30:203", 2},
                                         FormatCase{"VCAM_COLOR", "64x48@30:205", 2},
                                         FormatCase{"VCAM_COLOR", "64x48@30:255", 3}));

// The viewer picks an RGB888 colour mode of the depth size when the default is not one.
TEST(Camera, ColourSensorOffersRgbAtDepthSizeAndSwitchesToListedModesOnly)
{
    // Size and rate differ between the two streams, so the checks below can tell that the extra
    // RGB888 mode takes both from depth.
    Runtime runtime(Env{{"VCAM_DEPTH", "320x240@30:1mm"}, {"VCAM_COLOR", "640x480@15:yuv422"}});
    runtime.openStreams();
    const auto& modes = runtime.color.getSensorInfo().getSupportedVideoModes();
    // An ASSERT, because modes[1] is read below and must exist.
    ASSERT_EQ(modes.getSize(), 2);
    EXPECT_EQ(modes[0].getPixelFormat(), openni::PIXEL_FORMAT_YUV422);
    const openni::VideoMode rgb = modes[1];
    EXPECT_EQ(rgb.getPixelFormat(), openni::PIXEL_FORMAT_RGB888);
    EXPECT_EQ(rgb.getResolutionX(), 320);
    EXPECT_EQ(rgb.getResolutionY(), 240);
    EXPECT_EQ(rgb.getFps(), 30);

    // Differs from the listed mode in its frame rate alone. The 15 is the rate of the YUV422 mode,
    // so this also shows that parts of two listed modes can't be mixed.
    openni::VideoMode unlisted = rgb;
    unlisted.setFps(15);
    EXPECT_NE(runtime.color.setVideoMode(unlisted), openni::STATUS_OK);
    // A refused change must leave the mode as it was.
    EXPECT_EQ(runtime.color.getVideoMode().getPixelFormat(), openni::PIXEL_FORMAT_YUV422);
    // The mode is switched before start(), and the first frame then has to come in the new format
    // and size.
    ASSERT_EQ(runtime.color.setVideoMode(rgb), openni::STATUS_OK);
    ASSERT_EQ(runtime.color.start(), openni::STATUS_OK);
    openni::VideoFrameRef frame;
    ASSERT_NO_FATAL_FAILURE(next(runtime.color, frame));
    EXPECT_EQ(frame.getVideoMode().getPixelFormat(), openni::PIXEL_FORMAT_RGB888);
    EXPECT_EQ(frame.getWidth(), 320);
    EXPECT_EQ(frame.getDataSize(), 320 * 240 * 3);
}

struct ModesCase {
    Env env;
    // In the order the driver lists them: the configured mode first, then the added RGB888 mode if
    // there is one.
    std::vector<std::string> modes; // WxH@FPS:FORMAT, FORMAT the pixel format number
};

void PrintTo(const ModesCase& c, std::ostream* out)
{
    for (const auto& [name, value] : c.env)
        *out << name << "=" << value << " ";
}

class ColourModes : public testing::TestWithParam<ModesCase> {};

TEST_P(ColourModes, AreListed)
{
    // openStreams() can't be used here, because it also creates a depth stream and one of the
    // cases has no depth sensor.
    Runtime runtime(GetParam().env);
    ASSERT_TRUE(runtime.ok());
    ASSERT_EQ(runtime.device.open(openni::ANY_DEVICE), openni::STATUS_OK);
    ASSERT_EQ(runtime.color.create(runtime.device, openni::SENSOR_COLOR), openni::STATUS_OK);
    const auto& modes = runtime.color.getSensorInfo().getSupportedVideoModes();
    std::vector<std::string> listed;
    for (int i = 0; i < modes.getSize(); ++i)
        listed.push_back(std::to_string(modes[i].getResolutionX()) + "x" + std::to_string(modes[i].getResolutionY()) +
                         "@" + std::to_string(modes[i].getFps()) + ":" + std::to_string(modes[i].getPixelFormat()));
    // Comparing whole vectors checks the number of modes, their order and their fields at once.
    EXPECT_EQ(listed, GetParam().modes);
}

// Without depth, the added RGB888 mode takes the size and rate of the colour mode itself. Nothing
// is added when the configured mode is RGB888 already, or when the setting is "configured".
INSTANTIATE_TEST_SUITE_P(
    Camera, ColourModes,
    testing::Values(
        ModesCase{{{"VCAM_DEPTH", "320x240@30:1mm"}, {"VCAM_COLOR", "640x480@15:yuv422"},
                   {"VCAM_COLOR_MODES", "with-rgb888"}},
                  {"640x480@15:201", "320x240@30:200"}},
        ModesCase{{{"VCAM_DEPTH", "none"}, {"VCAM_COLOR", "640x480@15:yuv422"}}, {"640x480@15:201", "640x480@15:200"}},
        ModesCase{{{"VCAM_DEPTH", "320x240@30:1mm"}, {"VCAM_COLOR", "640x480@15:rgb888"}}, {"640x480@15:200"}},
        ModesCase{{{"VCAM_DEPTH", "320x240@30:1mm"}, {"VCAM_COLOR", "640x480@15:yuv422"},
                   {"VCAM_COLOR_MODES", "configured"}},
                  {"640x480@15:201"}},
        ModesCase{{{"VCAM_COLOR", "640x480@30:yuv422"}, {"VCAM_COLOR_MODES", "configured"}}, {"640x480@30:201"}}));

// Refusing the mode must not break the runtime's own conversion, which reads it at creation.
TEST(Camera, RefusedVideoModeStillConvertsWithTheRealResolution)
{
    Runtime runtime(Env{{"VCAM_REFUSE", "video-mode"}});
    runtime.openStreams();
    openni::VideoMode mode;
    // Confirms that the refusal is in force; otherwise the conversion below would prove nothing.
    EXPECT_NE(runtime.depth.getProperty(openni::STREAM_PROPERTY_VIDEO_MODE, &mode), openni::STATUS_OK);
    float x, y, z;
    // Pixel (320, 240) is the centre of a 640x480 image, so X and Y come out as 0 only if the
    // conversion knows that resolution. Any other size would move the point off the axis.
    ASSERT_EQ(openni::CoordinateConverter::convertDepthToWorld(runtime.depth, 320, 240, 2000, &x, &y, &z),
              openni::STATUS_OK);
    EXPECT_NEAR(x, 0, 1e-3);
    EXPECT_NEAR(y, 0, 1e-3);
    // The refusal concerns depth; the colour stream still reports its mode.
    EXPECT_EQ(runtime.color.getVideoMode().getResolutionX(), 640);
}

TEST(Camera, FieldOfViewCanBeUnsupported)
{
    Runtime runtime(Env{{"VCAM_FOV", "none"}});
    runtime.openStreams();
    float fov = 0;
    // The exact status matters here: the property has to be reported as unsupported, not merely
    // fail.
    EXPECT_EQ(runtime.depth.getProperty(openni::STREAM_PROPERTY_HORIZONTAL_FOV, &fov), openni::STATUS_NOT_SUPPORTED);
    EXPECT_EQ(runtime.depth.getProperty(openni::STREAM_PROPERTY_VERTICAL_FOV, &fov), openni::STATUS_NOT_SUPPORTED);
}

struct RefusalCase {
    Env env;
    // Gets a runtime whose device is open and whose streams are created but not yet started.
    std::function<void(Runtime&)> check;
};

void PrintTo(const RefusalCase& c, std::ostream* out)
{
    for (const auto& [name, value] : c.env)
        *out << name << "=" << value;
}

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, Fail)
{
    Runtime runtime(GetParam().env);
    runtime.openStreams();
    // The check runs inside the test body, so its EXPECT failures count for this case and are
    // reported with the settings from PrintTo.
    GetParam().check(runtime);
}

INSTANTIATE_TEST_SUITE_P(
    Camera, Refusals,
    testing::Values(RefusalCase{{{"VCAM_REFUSE", "mirroring"}},
                                [](Runtime& r) { EXPECT_NE(r.depth.setMirroringEnabled(false), openni::STATUS_OK); }},
                    RefusalCase{{{"VCAM_REFUSE", "depth-start"}},
                                [](Runtime& r) {
                                    EXPECT_NE(r.depth.start(), openni::STATUS_OK);
                                    // The refusal is for one stream; the other one still has to
                                    // start.
                                    EXPECT_EQ(r.color.start(), openni::STATUS_OK);
                                }},
                    RefusalCase{{{"VCAM_REFUSE", "color-start"}},
                                [](Runtime& r) {
                                    EXPECT_EQ(r.depth.start(), openni::STATUS_OK);
                                    EXPECT_NE(r.color.start(), openni::STATUS_OK);
                                }},
                    RefusalCase{{{"VCAM_REGISTRATION", "unsupported"}},
                                [](Runtime& r) {
                                    // Unsupported means that the query says no and setting the
                                    // mode fails as well.
                                    EXPECT_FALSE(r.device.isImageRegistrationModeSupported(
                                        openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR));
                                    EXPECT_NE(r.device.setImageRegistrationMode(
                                                  openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR),
                                              openni::STATUS_OK);
                                }},
                    RefusalCase{{{"VCAM_REGISTRATION", "refused"}}, [](Runtime& r) {
                                    // Refused differs from unsupported: the query says yes and yet
                                    // the switch fails, so a caller can't rely on the query alone.
                                    EXPECT_TRUE(r.device.isImageRegistrationModeSupported(
                                        openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR));
                                    EXPECT_NE(r.device.setImageRegistrationMode(
                                                  openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR),
                                              openni::STATUS_OK);
                                    // Switching registration off is still accepted, so the refusal
                                    // is not a failure of the whole property.
                                    EXPECT_EQ(r.device.setImageRegistrationMode(openni::IMAGE_REGISTRATION_OFF),
                                              openni::STATUS_OK);
                                }}));

struct DevicesCase {
    const char* name;
    const char* value;
    // The number of devices expected in the list, which may be 0.
    int devices;
};

void PrintTo(const DevicesCase& c, std::ostream* out) { *out << c.name << "=" << c.value; }

class Devices : public testing::TestWithParam<DevicesCase> {};

TEST_P(Devices, AreOffered)
{
    Runtime runtime(Env{{GetParam().name, GetParam().value}});
    // The runtime has to come up even where no device is offered; an empty list is a normal
    // result.
    ASSERT_TRUE(runtime.ok());
    openni::Array<openni::DeviceInfo> list;
    openni::OpenNI::enumerateDevices(&list);
    EXPECT_EQ(list.getSize(), GetParam().devices);
    // Opening any device must succeed exactly when the list is not empty.
    EXPECT_EQ(runtime.device.open(openni::ANY_DEVICE) == openni::STATUS_OK, GetParam().devices > 0);
    if (list.getSize() > 1) {
        // Devices are told apart by URI, so two of them must not share one.
        EXPECT_STRNE(list[0].getUri(), list[1].getUri());
    }
}

// In the last case a depth mode cut off after "64x" leaves no device to offer, while the runtime
// itself still starts.
INSTANTIATE_TEST_SUITE_P(Camera, Devices,
                         testing::Values(DevicesCase{"VCAM_DEVICES", "1", 1}, DevicesCase{"VCAM_DEVICES", "3", 3},
                                         DevicesCase{"VCAM_DEVICES", "0", 0},
                                         DevicesCase{"VCAM_DEPTH", "64x", 0}));

// The number after "NAME " in a count file.
long long countOf(const std::vector<std::string>& lines, const std::string& name)
{
    // rfind() with position 0 tests for a prefix. The space belongs to it, so a name does not
    // match a longer one that begins the same way. "depth-frames 3" gives 3.
    for (const std::string& line : lines)
        if (line.rfind(name + " ", 0) == 0)
            return std::stoll(line.substr(name.size() + 1));
    ADD_FAILURE() << "no " << name << " line";
    // The failure is already recorded; -1 gives the caller a value that no frame count can equal.
    return -1;
}

struct StopCase {
    const char* variable;
    bool depthStops; // else the colour stream does
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.variable; }

class StopAfter : public testing::TestWithParam<StopCase> {};

// After N frames that stream goes quiet, a bounded wait says so, the other stream goes on, and the count
// file tells.
TEST_P(StopAfter, EndsThatStreamsDeliveryAndCountsFrames)
{
    const StopCase& c = GetParam();
    // Declared before the runtime and therefore destroyed after it, so the file is removed once
    // the driver has been shut down.
    TempFile count("count");
    Runtime runtime(Env{{c.variable, "3"}, {"VCAM_COUNT", count.path()}});
    runtime.openStreams();
    openni::VideoStream& stopping = c.depthStops ? runtime.depth : runtime.color;
    openni::VideoStream& going = c.depthStops ? runtime.color : runtime.depth;
    // Both streams are started, so that the other one can show it is not affected by the stop.
    ASSERT_EQ(runtime.depth.start(), openni::STATUS_OK);
    ASSERT_EQ(runtime.color.start(), openni::STATUS_OK);
    openni::VideoStream* streams[] = {&stopping};
    int ready = -1;
    openni::VideoFrameRef frame;
    // Reads until half a second passes without a frame. The index is checked inside the loop, so a
    // stream that runs on fails at its fourth frame instead of looping for ever.
    while (openni::OpenNI::waitForAnyStream(streams, 1, &ready, 500) == openni::STATUS_OK) {
        ASSERT_EQ(stopping.readFrame(&frame), openni::STATUS_OK);
        ASSERT_LE(frame.getFrameIndex(), 3);
    }
    // Catches the case that no frame came at all, in which there would be no index to read.
    ASSERT_TRUE(frame.isValid());
    EXPECT_EQ(frame.getFrameIndex(), 3);
    // The wait that timed out must reset the index, which earlier successful waits had set to 0.
    EXPECT_EQ(ready, -1);

    openni::VideoFrameRef later;
    ASSERT_NO_FATAL_FAILURE(next(going, later));
    // The other stream kept running during the quiet half second, so its index has to be past 3 by
    // now.
    EXPECT_GT(later.getFrameIndex(), 3);
    // Both streams are stopped before the file is read, so the counts can't move on in the
    // meantime.
    runtime.depth.stop();
    runtime.color.stop();
    const std::vector<std::string> lines = count.lines();
    EXPECT_EQ(countOf(lines, c.depthStops ? "depth-frames" : "color-frames"), 3);
    // At least, not equal: the driver may have delivered further frames that the test did not
    // read.
    EXPECT_GE(countOf(lines, c.depthStops ? "color-frames" : "depth-frames"), later.getFrameIndex());
}

INSTANTIATE_TEST_SUITE_P(Camera, StopAfter,
                         testing::Values(StopCase{"VCAM_STOP_AFTER", true}, StopCase{"VCAM_COLOR_STOP_AFTER", false}));

struct LogCase {
    const char* name;
    Env env;
    // Does the calls under test. What it leaves open is closed by ~Runtime(), and those calls are
    // part of the expected log too.
    std::function<void(Runtime&)> run;
    std::vector<std::string> expected;
};

void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

class CallLog : public testing::TestWithParam<LogCase> {};

// The log holds the driver calls the runtime makes, in order.
TEST_P(CallLog, RecordsTheDriverCalls)
{
    // Outlives the runtime in the inner block, whose end writes the closing calls to the log
    // before lines() reads it.
    TempFile log("log");
    {
        // A copy, since the parameter is const and the path of the log is not known until the test
        // runs.
        Env env = GetParam().env;
        env.emplace_back("VCAM_LOG", log.path());
        Runtime runtime(env);
        GetParam().run(runtime);
    }
    EXPECT_EQ(log.lines(), GetParam().expected);
}

void openAndStart(Runtime& r)
{
    r.openStreams();
    // The results are not checked here; a call that did not reach the driver shows up as a missing
    // line in the log.
    r.depth.setMirroringEnabled(false);
    r.color.setMirroringEnabled(false);
    r.device.setImageRegistrationMode(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR);
    r.depth.start();
    r.color.start();
    openni::VideoFrameRef frame;
    // Waiting for a frame makes sure that depth is really delivering when the case begins to tear
    // down.
    next(r.depth, frame);
}

// Follows openAndStart() call by call; a change of order there has to be repeated here.
const std::vector<std::string> kStarted = {
    "device-open",     "stream-create depth", "stream-create color", "mirroring depth off", "mirroring color off",
    "registration depth-to-color", "stream-start depth", "stream-start color"};
// Depth is stopped and destroyed before colour is touched. The same list serves streams stopped by
// hand and streams destroyed while running.
const std::vector<std::string> kTornDown = {"stream-stop depth",    "stream-destroy depth", "stream-stop color",
                                            "stream-destroy color", "device-close",         "driver-shutdown"};

// The left side is taken by value, so the constant passed in stays unchanged and the joined copy
// is returned.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Camera, CallLog,
    testing::Values(
        LogCase{"stop-then-destroy", {},
                [](Runtime& r) {
                    // This case closes everything itself. ~Runtime() repeats the calls, and the
                    // log must still hold each of them once, with only the driver shutdown added.
                    openAndStart(r);
                    r.depth.stop();
                    r.depth.destroy();
                    r.color.stop();
                    r.color.destroy();
                    r.device.close();
                },
                kStarted + kTornDown},
        LogCase{"destroy-while-running", {},
                [](Runtime& r) {
                    openAndStart(r);
                    // No stop() before destroy(): the expected log still has a stop line ahead of
                    // each destroy line, so the runtime has to stop a running stream by itself.
                    r.depth.destroy();
                    r.color.destroy();
                },
                kStarted + kTornDown},
        // The runtime holds a lock while it calls stop() that frame delivery needs too, so a shutdown
        // can hang when a frame is under way: here no stream is delivering.
        LogCase{"shutdown-with-all-open", {{"VCAM_STOP_AFTER", "1"}},
                [](Runtime& r) {
#ifdef __SANITIZE_ADDRESS__
                    __lsan::ScopedDisabler runtimeLeaks; // the runtime leaks the streams it tears down
#endif
                    r.openStreams();
                    // Colour is created but not started, so the expected log has a destroy line
                    // for it and no stop line.
                    r.depth.start();
                    openni::VideoFrameRef frame;
                    // Takes the single frame that VCAM_STOP_AFTER allows, after which the stream
                    // is quiet.
                    next(r.depth, frame);
                    // The frame is given back before the runtime that owns its buffer goes away.
                    frame.release();
                    // Called with the streams and the device still open, so the closing lines come
                    // from the runtime. The second shutdown in ~Runtime() must add nothing.
                    openni::OpenNI::shutdown();
                },
                {"device-open", "stream-create depth", "stream-create color", "stream-start depth",
                 "stream-stop depth", "stream-destroy depth", "stream-destroy color", "device-close",
                 "driver-shutdown"}},
        LogCase{"refused-start-is-not-stopped", {{"VCAM_REFUSE", "depth-start"}, {"VCAM_COLOR", "none"}},
                [](Runtime& r) {
                    // Opened by hand, because openStreams() asserts that a colour stream can be
                    // created, and this device has no colour sensor.
                    ASSERT_EQ(r.device.open(openni::ANY_DEVICE), openni::STATUS_OK);
                    ASSERT_EQ(r.depth.create(r.device, openni::SENSOR_DEPTH), openni::STATUS_OK);
                    // This fails without reaching the driver, so the log has no create line for
                    // colour.
                    EXPECT_NE(r.color.create(r.device, openni::SENSOR_COLOR), openni::STATUS_OK);
                    // The start is logged although it is refused. Neither of the two stops that
                    // follow may reach the driver, so the log goes straight from start to destroy.
                    r.depth.start();
                    r.depth.stop();
                    r.depth.stop();
                },
                {"device-open", "stream-create depth", "stream-start depth", "stream-destroy depth", "device-close",
                 "driver-shutdown"}},
        LogCase{"no-device", {{"VCAM_DEVICES", "0"}},
                [](Runtime& r) { EXPECT_NE(r.device.open(openni::ANY_DEVICE), openni::STATUS_OK); },
                {"driver-shutdown"}}));

} // namespace
} // namespace vcam
