// pass-counter: an LD_PRELOAD library that counts a program's drawing passes and depth frames from
// outside, so the viewer itself carries no counters. With PASS_COUNTER=FILE it keeps live totals in
// FILE (a mapped file, no system call per pass), laid out as fourteen little-endian int64 values:
//
//   0 drawing passes: cv::viz::Viz3d::spinOnce calls with force_redraw true
//   1 passes that drew nothing new (force_redraw false)
//   2 CLOCK_MONOTONIC ns at the end of the first drawing pass
//   3 CLOCK_MONOTONIC ns at the end of the latest drawing pass
//   4 depth frames read (oniStreamReadFrame that returned a depth frame)
//   5 frameIndex of the first depth frame read
//   6 frameIndex of the latest depth frame read
//   7 colour frames read
//   8 ns spent inside drawing passes' spinOnce (render, events)
//   9 ns spent inside oniWaitForAnyStream (waiting for frames)
//  10 ns spent inside oniStreamReadFrame (reading frames)
//  11 ns spent inside cv::cvtColor (the colour step)
//  12 ns spent building cloud widgets (cv::viz::WCloud from a cloud and its colours)
//  13 ns spent converting depth to clouds: from a conversion's first oniCoordinateConverterDepthToWorld
//     call to the end of the cv::merge of its planes that follows (the planes' allocation left out)
//
// Readers may look at any moment; each value is one aligned 8-byte store.

#include <OniCAPI.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

enum {
    kPasses,
    kIdlePasses,
    kFirstNs,
    kLastNs,
    kDepthReads,
    kFirstIndex,
    kLastIndex,
    kColorReads,
    kSpinNs,
    kWaitNs,
    kReadNs,
    kColorNs,
    kWidgetNs,
    kConvertNs,
    kFields
};

int64_t* counters()
{
    static int64_t* mapped = [] () -> int64_t* {
        static int64_t unused[kFields];
        const char* path = std::getenv("PASS_COUNTER");
        if (path == nullptr || *path == '\0')
            return unused;
        const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ftruncate(fd, sizeof(int64_t) * kFields) != 0)
            return unused;
        void* p = mmap(nullptr, sizeof(int64_t) * kFields, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        return p == MAP_FAILED ? unused : static_cast<int64_t*>(p);
    }();
    return mapped;
}

int64_t nowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

template <class F>
F real(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (f == nullptr)
        std::abort(); // the program does not use the library this counts in
    return reinterpret_cast<F>(f);
}

} // namespace

// cv::viz::Viz3d::spinOnce(int, bool): a member function, so `this` comes first.
extern "C" void _ZN2cv3viz5Viz3d8spinOnceEib(void* self, int time, bool forceRedraw)
{
    using Fn = void (*)(void*, int, bool);
    static Fn next = real<Fn>("_ZN2cv3viz5Viz3d8spinOnceEib");
    const int64_t start = nowNs();
    next(self, time, forceRedraw);
    int64_t* c = counters();
    if (!forceRedraw) {
        ++c[kIdlePasses];
        return;
    }
    const int64_t now = nowNs();
    c[kSpinNs] += now - start;
    if (c[kPasses] == 0)
        c[kFirstNs] = now;
    c[kLastNs] = now;
    ++c[kPasses];
}

extern "C" OniStatus oniStreamReadFrame(OniStreamHandle stream, OniFrame** frame)
{
    using Fn = OniStatus (*)(OniStreamHandle, OniFrame**);
    static Fn next = real<Fn>("oniStreamReadFrame");
    const int64_t start = nowNs();
    const OniStatus status = next(stream, frame);
    int64_t* c = counters();
    c[kReadNs] += nowNs() - start;
    if (status != ONI_STATUS_OK || frame == nullptr || *frame == nullptr)
        return status;
    if ((*frame)->sensorType == ONI_SENSOR_DEPTH) {
        if (c[kDepthReads] == 0)
            c[kFirstIndex] = (*frame)->frameIndex;
        c[kLastIndex] = (*frame)->frameIndex;
        ++c[kDepthReads];
    } else if ((*frame)->sensorType == ONI_SENSOR_COLOR) {
        ++c[kColorReads];
    }
    return status;
}

extern "C" OniStatus oniWaitForAnyStream(OniStreamHandle* streams, int count, int* ready, int timeout)
{
    using Fn = OniStatus (*)(OniStreamHandle*, int, int*, int);
    static Fn next = real<Fn>("oniWaitForAnyStream");
    const int64_t start = nowNs();
    const OniStatus status = next(streams, count, ready, timeout);
    counters()[kWaitNs] += nowNs() - start;
    return status;
}

// cv::cvtColor(InputArray, OutputArray, int, int).
extern "C" void _ZN2cv8cvtColorERKNS_11_InputArrayERKNS_12_OutputArrayEii(const void* src, const void* dst, int code,
                                                                          int channels)
{
    using Fn = void (*)(const void*, const void*, int, int);
    static Fn next = real<Fn>("_ZN2cv8cvtColorERKNS_11_InputArrayERKNS_12_OutputArrayEii");
    const int64_t start = nowNs();
    next(src, dst, code, channels);
    counters()[kColorNs] += nowNs() - start;
}

// cv::viz::WCloud::WCloud(InputArray cloud, InputArray colors), the complete-object constructor.
extern "C" void _ZN2cv3viz6WCloudC1ERKNS_11_InputArrayES4_(void* self, const void* cloud, const void* colors)
{
    using Fn = void (*)(void*, const void*, const void*);
    static Fn next = real<Fn>("_ZN2cv3viz6WCloudC1ERKNS_11_InputArrayES4_");
    const int64_t start = nowNs();
    next(self, cloud, colors);
    counters()[kWidgetNs] += nowNs() - start;
}

// The start of the conversion under way, 0 when none is. Conversions run on the main thread only.
int64_t conversionStart = 0;

// Called once a pixel, so it does no more than look at the start: one predictable branch beside a
// call that takes some 30 ns.
extern "C" OniStatus oniCoordinateConverterDepthToWorld(OniStreamHandle stream, float depthX, float depthY,
                                                         float depthZ, float* pWorldX, float* pWorldY,
                                                         float* pWorldZ)
{
    using Fn = OniStatus (*)(OniStreamHandle, float, float, float, float*, float*, float*);
    static Fn next = real<Fn>("oniCoordinateConverterDepthToWorld");
    if (conversionStart == 0)
        conversionStart = nowNs();
    return next(stream, depthX, depthY, depthZ, pWorldX, pWorldY, pWorldZ);
}

// cv::merge(InputArrayOfArrays, OutputArray): the end of a conversion.
extern "C" void _ZN2cv5mergeERKNS_11_InputArrayERKNS_12_OutputArrayE(const void* planes, const void* merged)
{
    using Fn = void (*)(const void*, const void*);
    static Fn next = real<Fn>("_ZN2cv5mergeERKNS_11_InputArrayERKNS_12_OutputArrayE");
    next(planes, merged);
    if (conversionStart != 0) {
        counters()[kConvertNs] += nowNs() - conversionStart;
        conversionStart = 0;
    }
}
