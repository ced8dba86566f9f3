// core-bench: the viewer's own per-frame steps (tarvelo-core) on frames of the virtual camera, each in
// nanoseconds per pixel beside a plain pass over the same memory (a copy of a CV_32FC3 image).
//
//   core-bench [Google Benchmark options]
//
// By default each step runs 9 times, the repetitions of all steps shuffled together, so that a slow
// spell of the machine cannot favour one step over another; the end is a markdown table of medians
// with the spread of the repetitions. Options given override these defaults. The camera is found
// through the staged runtime, so the program puts that first on LD_LIBRARY_PATH and runs itself
// again when it is not there yet.

#include <OpenNI.h>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/viz.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cloud.h"
#include "scene-camera.h"
#include "startup.h"
#include "view.h"

namespace {

const int kSizes[][2] = {{320, 240}, {640, 480}, {1280, 720}};

const char* const kDefaultOptions[] = {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                                       "--benchmark_report_aggregates_only=true"};

// One camera at a time: the driver reads its mode when the runtime starts. The frames of each size
// are kept, so that only the steps that need the depth stream open the camera again.
std::unique_ptr<SceneCamera> current;
int currentWidth = 0, currentHeight = 0;

SceneCamera& camera(int width, int height)
{
    if (!current || currentWidth != width || currentHeight != height) {
        current.reset();
        current = std::make_unique<SceneCamera>(width, height);
        currentWidth = width;
        currentHeight = height;
    }
    return *current;
}

struct Frames {
    cv::Mat depth, rgb, cloud;
};

const Frames& frames(int width, int height)
{
    static std::map<std::pair<int, int>, Frames> kept;
    Frames& f = kept[{width, height}];
    if (f.depth.empty()) {
        SceneCamera& cam = camera(width, height);
        f.depth = cam.depth();
        f.rgb = cam.rgb();
        f.cloud = niComputeCloud(cam.depth(), cam.depthStream());
    }
    return f;
}

int width(const benchmark::State& state) { return int(state.range(0)); }
int height(const benchmark::State& state) { return int(state.range(1)); }

void perPixel(benchmark::State& state, int pixels)
{
    state.counters["pixels"] = pixels;
    state.counters["per_pixel"] =
        benchmark::Counter(double(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ComputeCloud(benchmark::State& state)
{
    SceneCamera& cam = camera(width(state), height(state));
    for (auto _ : state) {
        cv::Mat cloud = niComputeCloud(cam.depth(), cam.depthStream());
        benchmark::DoNotOptimize(cloud.data);
    }
    perPixel(state, cam.depth().rows * cam.depth().cols);
}

// The OpenNI2 converter calls of niComputeCloud alone, with nothing stored: its floor. The results are
// not summed: a chain of additions through every call costs more than the stores it stands for.
void BM_ConverterCalls(benchmark::State& state)
{
    SceneCamera& cam = camera(width(state), height(state));
    const cv::Mat& depth = cam.depth();
    for (auto _ : state) {
        for (int y = 0; y < depth.rows; y++) {
            const openni::DepthPixel* row = depth.ptr<openni::DepthPixel>(y);
            for (int x = 0; x < depth.cols; x++) {
                // The call is opaque to the compiler, so it stays without its results being used.
                float fX = 0, fY = 0, fZ = 0;
                openni::CoordinateConverter::convertDepthToWorld(cam.depthStream(), x, y, row[x], &fX, &fY, &fZ);
            }
        }
    }
    perPixel(state, depth.rows * depth.cols);
}

// The memory reference: one copy of a cloud-sized CV_32FC3 image into a buffer that already exists.
void BM_MemoryPass(benchmark::State& state)
{
    cv::Mat src(height(state), width(state), CV_32FC3), dst(src.size(), src.type());
    cv::randu(src, -1000.0f, 1000.0f);
    for (auto _ : state) {
        src.copyTo(dst);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    perPixel(state, src.rows * src.cols);
}

// The viewer's colour step: the colour camera's RGB frame into the BGR image that lives on between
// frames.
void BM_ColorPath(benchmark::State& state)
{
    const Frames& f = frames(width(state), height(state));
    cv::Mat color;
    for (auto _ : state) {
        cv::cvtColor(f.rgb, color, cv::COLOR_RGB2BGR, 0);
        benchmark::DoNotOptimize(color.data);
    }
    perPixel(state, f.rgb.rows * f.rgb.cols);
}

// Without a colour camera, as the viewer does it: the colour image lives on between frames.
void BM_ColorFromDepth(benchmark::State& state)
{
    const Frames& f = frames(width(state), height(state));
    cv::Mat color;
    for (auto _ : state) {
        colorFromDepth(f.depth, color);
        benchmark::DoNotOptimize(color.data);
    }
    perPixel(state, f.depth.rows * f.depth.cols);
}

// The cloud widget as each drawing pass builds it: the cloud with the colour camera's colours.
void BM_CloudWidget(benchmark::State& state)
{
    const Frames& f = frames(width(state), height(state));
    cv::Mat colors;
    cv::cvtColor(f.rgb, colors, cv::COLOR_RGB2BGR, 0);
    for (auto _ : state) {
        cv::viz::WCloud widget(f.cloud, colors);
        benchmark::DoNotOptimize(&widget);
    }
    perPixel(state, f.cloud.rows * f.cloud.cols);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (const auto& s : kSizes)
        b->Args({s[0], s[1]});
    b->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

BENCHMARK(BM_MemoryPass)->Apply(sizes);
BENCHMARK(BM_ComputeCloud)->Apply(sizes);
BENCHMARK(BM_ConverterCalls)->Apply(sizes);
BENCHMARK(BM_ColorPath)->Apply(sizes);
BENCHMARK(BM_ColorFromDepth)->Apply(sizes);
BENCHMARK(BM_CloudWidget)->Apply(sizes);

// The markdown table's rows: the step, its label, and whether it is given per pixel or per frame.
const struct {
    const char* step;
    const char* label;
    bool perPixel;
} kRows[] = {
    {"MemoryPass", "memory pass (a copy of a three-channel float image), ns/pixel", true},
    {"ComputeCloud", "depth to cloud (`niComputeCloud`), ns/pixel", true},
    {"ConverterCalls", "of which OpenNI2's converter calls alone, ns/pixel", true},
    {"ColorPath", "colour step (RGB to BGR), ns/pixel", true},
    {"ColorFromDepth", "depth colouring (no colour camera), ns/pixel", true},
    {"CloudWidget", "cloud widget (`WCloud` with colours), ns/pixel", true},
    {"ComputeCloud", "depth to cloud, ms a frame", false},
    {"CloudWidget", "cloud widget, ms a frame", false},
};

// The console table, then a markdown table: medians, and in brackets the fastest and the slowest
// repetition.
class TableReporter : public benchmark::ConsoleReporter {
public:
    bool ReportContext(const Context& context) override
    {
        loadAtStart_ = loadAverage();
        return ConsoleReporter::ReportContext(context);
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto perPixel = run.counters.find("per_pixel");
            if (perPixel == run.counters.end())
                continue;
            // A single run (no repetitions) stands for every statistic.
            std::vector<std::string> kinds = {"median", "min", "max"};
            if (run.run_type == Run::RT_Aggregate)
                kinds = {run.aggregate_name};
            const std::string name = run.run_name.str();
            const size_t slash = name.find('/');
            Figures& f = figures_[name.substr(slash)][name.substr(3, slash - 3)];
            for (const std::string& kind : kinds) {
                f.perPixel[kind] = perPixel->second.value * 1e9;
                f.ms[kind] = perPixel->second.value * 1e3 * run.counters.at("pixels").value;
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nLoad average (1, 5, 15 min) at the start: %s; at the end: %s.\n", loadAtStart_.c_str(),
                    loadAverage().c_str());
        std::printf("\n| step |");
        for (const auto& s : kSizes)
            std::printf(" %d x %d |", s[0], s[1]);
        std::printf("\n|---|");
        for (size_t i = 0; i < std::size(kSizes); ++i)
            std::printf("---|");
        std::printf("\n");
        auto figuresOf = [this](const int size[2], const char* step) -> Figures* {
            auto& steps = figures_["/w:" + std::to_string(size[0]) + "/h:" + std::to_string(size[1])];
            const auto found = steps.find(step);
            return found == steps.end() ? nullptr : &found->second;
        };
        for (const auto& row : kRows) {
            // A step left out (--benchmark_filter) has no row.
            if (std::none_of(std::begin(kSizes), std::end(kSizes), [&](const int* s) { return figuresOf(s, row.step); }))
                continue;
            std::printf("| %s |", row.label);
            for (const auto& s : kSizes) {
                Figures* step = figuresOf(s, row.step);
                if (step == nullptr) {
                    std::printf(" |");
                    continue;
                }
                auto& v = row.perPixel ? step->perPixel : step->ms;
                const int digits = v["median"] < 10 ? 2 : 1;
                std::printf(" %.*f (%.*f-%.*f) |", digits, v["median"], digits, v["min"], digits, v["max"]);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }

private:
    static std::string loadAverage()
    {
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) != 3)
            return "unknown";
        char text[64];
        std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", load[0], load[1], load[2]);
        return text;
    }

    std::string loadAtStart_;
    struct Figures {
        std::map<std::string, double> perPixel, ms;
    };
    std::map<std::string, std::map<std::string, Figures>> figures_;
};

} // namespace

int main(int argc, char** argv)
{
    useStagedRuntime("core-bench", argv);
    // The allocator setting the viewer runs with.
    keepPassBuffersInProcess();
    // The defaults first, so that the caller's options, parsed later, win.
    std::vector<char*> args = {argv[0]};
    for (const char* option : kDefaultOptions)
        args.push_back(const_cast<char*>(option));
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    current.reset();
    return 0;
}
