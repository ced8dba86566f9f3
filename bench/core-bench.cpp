// core-bench: the viewer's own per-frame steps (tarvelo-core) on frames of the virtual camera, each in
// nanoseconds per pixel beside a plain pass over the same memory (a copy of a CV_32FC3 image).
//
//   core-bench [Google Benchmark options]
//
// The camera is found through the staged runtime, so the program puts that first on
// LD_LIBRARY_PATH and runs itself again when it is not there yet.

#include <OpenNI.h>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/viz.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "cloud.h"
#include "startup.h"
#include "view.h"

namespace {

const int kSizes[][2] = {{320, 240}, {640, 480}, {1280, 720}};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "core-bench: %s: %s\n", what, openni::OpenNI::getExtendedError());
    std::exit(1);
}

// The virtual camera at one depth size (no colour stream), and one depth frame of its scene.
class Camera {
public:
    Camera(int width, int height)
    {
        const std::string mode = std::to_string(width) + "x" + std::to_string(height) + "@30:1mm";
        setenv("VCAM_DEPTH", mode.c_str(), 1);
        setenv("VCAM_COLOR", "none", 1);
        if (openni::OpenNI::initialize() != openni::STATUS_OK)
            fail("initialize");
        if (device_.open(openni::ANY_DEVICE) != openni::STATUS_OK)
            fail("open device");
        if (stream_.create(device_, openni::SENSOR_DEPTH) != openni::STATUS_OK || stream_.start() != openni::STATUS_OK)
            fail("depth stream");
        openni::VideoFrameRef frame;
        if (stream_.readFrame(&frame) != openni::STATUS_OK || frame.getWidth() != width || frame.getHeight() != height)
            fail("depth frame");
        depth_ = cv::Mat(height, width, CV_16UC1, const_cast<void*>(frame.getData()), frame.getStrideInBytes()).clone();
        frame.release();
        // The conversion needs only the stream's mode; a stopped stream leaves the CPU to the benchmark.
        stream_.stop();
    }

    ~Camera()
    {
        stream_.destroy();
        device_.close();
        openni::OpenNI::shutdown();
    }

    const cv::Mat& depth() const { return depth_; }
    const openni::VideoStream& stream() const { return stream_; }

private:
    openni::Device device_;
    openni::VideoStream stream_;
    cv::Mat depth_;
};

// One camera at a time: the driver reads its mode when the runtime starts.
std::unique_ptr<Camera> current;
int currentWidth = 0, currentHeight = 0;

Camera& camera(int width, int height)
{
    if (!current || currentWidth != width || currentHeight != height) {
        current.reset();
        current = std::make_unique<Camera>(width, height);
        currentWidth = width;
        currentHeight = height;
    }
    return *current;
}

void perPixel(benchmark::State& state, int pixels)
{
    state.counters["pixels"] = pixels;
    state.counters["per_pixel"] =
        benchmark::Counter(double(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ComputeCloud(benchmark::State& state)
{
    Camera& cam = camera(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        cv::Mat cloud = niComputeCloud(cam.depth(), cam.stream());
        benchmark::DoNotOptimize(cloud.data);
    }
    perPixel(state, cam.depth().rows * cam.depth().cols);
}

// The OpenNI2 converter calls of niComputeCloud alone, with nothing stored: its floor.
void BM_ConverterCalls(benchmark::State& state)
{
    Camera& cam = camera(int(state.range(0)), int(state.range(1)));
    const cv::Mat& depth = cam.depth();
    for (auto _ : state) {
        float sum = 0;
        for (int y = 0; y < depth.rows; y++) {
            const openni::DepthPixel* row = depth.ptr<openni::DepthPixel>(y);
            for (int x = 0; x < depth.cols; x++) {
                float fX = 0, fY = 0, fZ = 0;
                openni::CoordinateConverter::convertDepthToWorld(cam.stream(), x, y, row[x], &fX, &fY, &fZ);
                sum += fX + fY + fZ;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    perPixel(state, depth.rows * depth.cols);
}

// The memory reference: one copy of a cloud-sized CV_32FC3 image into a buffer that already exists.
void BM_MemoryPass(benchmark::State& state)
{
    cv::Mat src(int(state.range(1)), int(state.range(0)), CV_32FC3), dst(src.size(), src.type());
    cv::randu(src, -1000.0f, 1000.0f);
    for (auto _ : state) {
        src.copyTo(dst);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    perPixel(state, src.rows * src.cols);
}

// As the viewer does it: the colour image lives on between frames.
void BM_ColorFromDepth(benchmark::State& state)
{
    Camera& cam = camera(int(state.range(0)), int(state.range(1)));
    cv::Mat color;
    for (auto _ : state) {
        colorFromDepth(cam.depth(), color);
        benchmark::DoNotOptimize(color.data);
    }
    perPixel(state, cam.depth().rows * cam.depth().cols);
}

void BM_CloudWidget(benchmark::State& state)
{
    Camera& cam = camera(int(state.range(0)), int(state.range(1)));
    const cv::Mat cloud = niComputeCloud(cam.depth(), cam.stream());
    cv::Mat colors;
    colorFromDepth(cam.depth(), colors);
    for (auto _ : state) {
        cv::viz::WCloud widget(cloud, colors);
        benchmark::DoNotOptimize(&widget);
    }
    perPixel(state, cloud.rows * cloud.cols);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (const auto& s : kSizes)
        b->Args({s[0], s[1]});
    b->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ComputeCloud)->Apply(sizes);
BENCHMARK(BM_ConverterCalls)->Apply(sizes);
BENCHMARK(BM_MemoryPass)->Apply(sizes);
BENCHMARK(BM_ColorFromDepth)->Apply(sizes);
BENCHMARK(BM_CloudWidget)->Args({640, 480})->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);

// The console table, then each step's nanoseconds per pixel as a multiple of the memory pass.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median, which comes after the single runs, is the one kept.
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            const auto perPixel = run.counters.find("per_pixel");
            if (perPixel == run.counters.end())
                continue;
            const std::string name = run.run_name.str();
            const size_t slash = name.find('/');
            perPixel_[name.substr(slash)][name.substr(3, slash - 3)] = perPixel->second.value * 1e9;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-16s %14s %14s %14s %14s\n", "ns per pixel", "MemoryPass", "ComputeCloud", "x MemoryPass",
                    "ConverterCalls");
        for (const auto& s : kSizes) {
            const std::string size = "/w:" + std::to_string(s[0]) + "/h:" + std::to_string(s[1]);
            auto& steps = perPixel_[size];
            if (!steps.count("MemoryPass") || !steps.count("ComputeCloud"))
                continue;
            const double pass = steps["MemoryPass"], cloud = steps["ComputeCloud"];
            std::printf("%-16s %14.3f %14.3f %14.1f %14.3f\n", size.c_str(), pass, cloud, cloud / pass,
                        steps.count("ConverterCalls") ? steps["ConverterCalls"] : 0.0);
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, std::map<std::string, double>> perPixel_;
};

void useStagedRuntime(char** argv)
{
    const char* path = std::getenv("LD_LIBRARY_PATH");
    const std::string stage = TARVELO_VCAM_STAGE;
    if (path != nullptr && std::strncmp(path, stage.c_str(), stage.size()) == 0 &&
        (path[stage.size()] == '\0' || path[stage.size()] == ':'))
        return;
    const std::string value = path != nullptr && *path != '\0' ? stage + ":" + path : stage;
    setenv("LD_LIBRARY_PATH", value.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("core-bench: execv");
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    useStagedRuntime(argv);
    // The allocator setting the viewer runs with.
    keepPassBuffersInProcess();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    current.reset();
    return 0;
}
