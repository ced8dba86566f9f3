// The virtual depth camera: an OpenNI2 device driver that streams the synthetic scene of scene.h.

// ONI_EXPORT_DRIVER needs these, and no installed header defines them.
#define XN_NEW(type, ...) new type(__VA_ARGS__)
#define XN_DELETE(p) delete (p)
#include <Driver/OniDriverAPI.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "scene.h"

namespace vcam {
namespace {

// What the driver, its devices and streams share: the settings, the call log and the frame counts.
class Shared {
public:
    // Filled by Driver::initialize before it announces any device. Streams and their threads read
    // it without a lock, so it must not change once a device can be opened.
    Config config;
    // Atomic because each stream's thread adds to its count while writeCounts() reads both from
    // another thread.
    std::atomic<long long> depthFrames{0};
    std::atomic<long long> colorFrames{0};

    ~Shared()
    {
        if (log_ != nullptr)
            std::fclose(log_);
    }

    void openLog()
    {
        if (config.logPath.empty())
            return;
        // Opened for appending, so several runs can write to one file. If this fails log_ stays
        // null and note() does nothing.
        log_ = std::fopen(config.logPath.c_str(), "a");
        if (log_ == nullptr)
            std::fprintf(stderr, "virtual-camera: VCAM_LOG: cannot open \"%s\"\n", config.logPath.c_str());
    }

    void note(const std::string& line)
    {
        // Calls arrive from whichever threads the runtime uses, and the lock keeps their lines
        // whole and in order.
        std::lock_guard<std::mutex> lock(logMutex_);
        if (log_ == nullptr)
            return;
        std::fprintf(log_, "%s\n", line.c_str());
        // Flushed line by line, so a reader sees each call as soon as it is logged, and the lines
        // survive if the process ends abruptly.
        std::fflush(log_);
    }

    // Rewritten whole each time, so the file always holds the latest totals.
    void writeCounts()
    {
        if (config.countPath.empty())
            return;
        // Two streams can stop at the same moment; without the lock both would truncate and write
        // the file at once.
        std::lock_guard<std::mutex> lock(countMutex_);
        FILE* file = std::fopen(config.countPath.c_str(), "w");
        if (file == nullptr)
            return;
        std::fprintf(file, "depth-frames %lld\ncolor-frames %lld\n", depthFrames.load(), colorFrames.load());
        std::fclose(file);
    }

private:
    std::mutex logMutex_;
    FILE* log_ = nullptr;
    std::mutex countMutex_;
};

// size works both ways: the room in the buffer on entry, the bytes written on return. A larger
// buffer is fine, so an int read into 8 bytes succeeds and sets *size to 4.
template <class T>
OniStatus putValue(void* data, int* size, const T& value)
{
    if (data == nullptr || size == nullptr || *size < int(sizeof(T)))
        return ONI_STATUS_BAD_PARAMETER;
    std::memcpy(data, &value, sizeof(T));
    *size = sizeof(T);
    return ONI_STATUS_OK;
}

// Unlike putValue this wants the exact size, since a different one means that the caller passed
// another type. On failure value is left as it was.
template <class T>
bool takeValue(const void* data, int size, T& value)
{
    if (data == nullptr || size != int(sizeof(T)))
        return false;
    std::memcpy(&value, data, sizeof(T));
    return true;
}

bool sameMode(const OniVideoMode& a, const OniVideoMode& b)
{
    return a.pixelFormat == b.pixelFormat && a.resolutionX == b.resolutionX && a.resolutionY == b.resolutionY &&
           a.fps == b.fps;
}

OniVideoMode toOni(const Mode& mode)
{
    // The format comes first here but last in Mode. The cast also lets through numbers for which
    // OpenNI2 has no enumerator.
    return {static_cast<OniPixelFormat>(mode.format), mode.width, mode.height, mode.fps};
}

// Room for a padded row, as the stride glitch writes.
constexpr int kGlitchPadding = 64;

// Which settings a stream of the sensor type follows.
struct SensorSettings {
    // Refers into the shared config and is not a copy, so Shared must outlive every stream.
    const std::vector<Glitch>& glitches;
    std::optional<int> stopAfter;
    OniPixelFormat glitchFormat; // what the format glitch says: the other sensor's kind of pixels
};

SensorSettings settingsOf(const Config& config, OniSensorType type)
{
    if (type == ONI_SENSOR_DEPTH)
        return {config.glitches, config.stopAfter, ONI_PIXEL_FORMAT_RGB888};
    return {config.colorGlitches, config.colorStopAfter, ONI_PIXEL_FORMAT_DEPTH_1_MM};
}

// A stream with one producer thread that exists between start() and halt(). control_ keeps start()
// and stop() from overlapping, while mutex_ guards the mode, the mirroring and the stop flag that
// the producer reads. Where both are needed, control_ is taken first.
class Stream : public oni::driver::StreamBase {
public:
    // modes must not be empty, as its first entry becomes the starting mode; Device::createStream
    // checks this. mode_ is declared after modes_, so the list is already in place when front() is
    // called.
    Stream(Shared& shared, OniSensorType type, std::vector<OniVideoMode> modes)
        : shared_(shared), type_(type), settings_(settingsOf(shared.config, type)), modes_(std::move(modes)),
          mode_(modes_.front())
    {
    }

    // The thread uses the members, so it has to end before they go; destroying a std::thread that
    // is still joinable would also terminate the process.
    ~Stream() override { halt(); }

    const char* name() const { return type_ == ONI_SENSOR_DEPTH ? "depth" : "color"; }

    OniStatus start() override
    {
        std::lock_guard<std::mutex> lock(control_);
        // Logged before the refusal below, so that a refused start shows in the log too.
        shared_.note(std::string("stream-start ") + name());
        const Config& config = shared_.config;
        if (type_ == ONI_SENSOR_DEPTH ? config.refuseDepthStart : config.refuseColorStart)
            return ONI_STATUS_ERROR;
        // Starting a stream that already runs succeeds and keeps the one thread.
        if (!thread_.joinable())
            thread_ = std::thread(&Stream::run, this);
        return ONI_STATUS_OK;
    }

    void stop() override
    {
        std::lock_guard<std::mutex> lock(control_);
        // Stopping a stream that does not run is neither logged nor counted, so the log shows one
        // stop for each run that stop() ended.
        if (!thread_.joinable())
            return;
        shared_.note(std::string("stream-stop ") + name());
        halt();
        shared_.writeCounts();
    }

    // Ends the producer without logging: destroying a running stream is not a stop call.
    void halt()
    {
        // Makes repeated calls harmless: the destructor calls this again after a stop() or after
        // the device has closed.
        if (!thread_.joinable())
            return;
        {
            // The flag changes under the mutex so that the producer cannot test it, find it false
            // and fall asleep after the notification has passed.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // Joined with mutex_ released, because the producer must take it again to leave its wait
        // or to finish a frame.
        thread_.join();
        // Cleared only once the thread is gone, so that a later start() gets a producer that does
        // not quit at once.
        stopping_ = false;
    }

    OniBool isPropertySupported(int id) override
    {
        switch (id) {
        case ONI_STREAM_PROPERTY_VIDEO_MODE:
        case ONI_STREAM_PROPERTY_MIRRORING:
        case ONI_STREAM_PROPERTY_STRIDE:
            return TRUE;
        case ONI_STREAM_PROPERTY_HORIZONTAL_FOV:
        case ONI_STREAM_PROPERTY_VERTICAL_FOV:
            return shared_.config.fov.has_value();
        case ONI_STREAM_PROPERTY_MAX_VALUE:
        case ONI_STREAM_PROPERTY_MIN_VALUE:
            return type_ == ONI_SENSOR_DEPTH;
        default:
            return FALSE;
        }
    }

    OniStatus getProperty(int id, void* data, int* size) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Config& config = shared_.config;
        switch (id) {
        case ONI_STREAM_PROPERTY_VIDEO_MODE:
            // The runtime reads the mode once inside stream creation, for its depth-to-world
            // conversion; refusing that read would leave it converting with a zero resolution.
            if (type_ == ONI_SENSOR_DEPTH && config.refuseVideoMode && modeRead_)
                return ONI_STATUS_ERROR;
            modeRead_ = true;
            return putValue(data, size, mode_);
        case ONI_STREAM_PROPERTY_HORIZONTAL_FOV:
            if (!config.fov)
                return ONI_STATUS_NOT_SUPPORTED;
            return putValue(data, size, config.fov->horizontal);
        case ONI_STREAM_PROPERTY_VERTICAL_FOV:
            if (!config.fov)
                return ONI_STATUS_NOT_SUPPORTED;
            return putValue(data, size, config.fov->vertical);
        case ONI_STREAM_PROPERTY_MIRRORING:
            return putValue<OniBool>(data, size, mirror_ ? TRUE : FALSE);
        case ONI_STREAM_PROPERTY_STRIDE:
            // The plain row size, without the padding that a stride glitch adds to single frames.
            return putValue<int>(data, size, mode_.resolutionX * rowBytesPerPixel(mode_));
        // In the stream's own unit: 10000 steps of 1 mm are 10 m, while with steps of 100 um the
        // 16-bit limit of 65535 is reached at 6.5535 m.
        case ONI_STREAM_PROPERTY_MAX_VALUE:
            if (type_ != ONI_SENSOR_DEPTH)
                return ONI_STATUS_NOT_SUPPORTED;
            // 10 m, as far as 16 bits go in the stream's unit.
            return putValue<int>(data, size, mode_.pixelFormat == ONI_PIXEL_FORMAT_DEPTH_100_UM ? 65535 : 10000);
        case ONI_STREAM_PROPERTY_MIN_VALUE:
            if (type_ != ONI_SENSOR_DEPTH)
                return ONI_STATUS_NOT_SUPPORTED;
            return putValue<int>(data, size, 0);
        default:
            return ONI_STATUS_NOT_SUPPORTED;
        }
    }

    OniStatus setProperty(int id, const void* data, int size) override
    {
        if (id == ONI_STREAM_PROPERTY_MIRRORING) {
            OniBool on = FALSE;
            if (!takeValue(data, size, on))
                return ONI_STATUS_BAD_PARAMETER;
            // Noted before the refusal, so the log shows what was asked for and not only what took
            // effect.
            shared_.note(std::string("mirroring ") + name() + (on ? " on" : " off"));
            if (shared_.config.refuseMirroring)
                return ONI_STATUS_ERROR;
            std::lock_guard<std::mutex> lock(mutex_);
            mirror_ = on != FALSE;
            return ONI_STATUS_OK;
        }
        if (id == ONI_STREAM_PROPERTY_VIDEO_MODE) {
            OniVideoMode mode;
            if (!takeValue(data, size, mode))
                return ONI_STATUS_BAD_PARAMETER;
            // Only a listed mode is accepted, because getRequiredFrameSize() covers just these and
            // a larger frame would not fit its buffer.
            for (const OniVideoMode& listed : modes_)
                if (sameMode(listed, mode)) {
                    {
                        // The lock covers only the assignment. The handler raised below may read a
                        // property of this stream, and getProperty() locks the same mutex, which
                        // is not recursive. A running producer takes up the new mode with its next
                        // frame.
                        std::lock_guard<std::mutex> lock(mutex_);
                        mode_ = mode;
                    }
                    if (propertyCallbackSet_)
                        raisePropertyChanged(ONI_STREAM_PROPERTY_VIDEO_MODE, &mode, sizeof(mode));
                    return ONI_STATUS_OK;
                }
            return ONI_STATUS_BAD_PARAMETER;
        }
        return ONI_STATUS_NOT_SUPPORTED;
    }

    void setPropertyChangedCallback(oni::driver::PropertyChangedCallback handler, void* cookie) override
    {
        StreamBase::setPropertyChangedCallback(handler, cookie);
        // Remembered separately so that setProperty() raises a change only when there is a handler
        // to receive it.
        propertyCallbackSet_ = handler != nullptr;
    }

    // The largest frame of any listed mode, glitches included; the runtime sizes its buffers by it.
    int getRequiredFrameSize() override
    {
        int size = 0;
        // A 640x480 depth mode needs (640 * 2 + 64) * 480 = 645120 bytes. The padding is counted
        // even when no stride glitch is configured.
        for (const OniVideoMode& mode : modes_)
            size = std::max(size, (mode.resolutionX * rowBytesPerPixel(mode) + kGlitchPadding) * mode.resolutionY);
        return size;
    }

private:
    // Depth frames are always 16 bits a pixel, whatever format number they carry.
    int rowBytesPerPixel(const OniVideoMode& mode) const
    {
        return type_ == ONI_SENSOR_DEPTH ? 2 : bytesPerPixel(mode.pixelFormat);
    }

    // The producer's loop. It holds mutex_ except while it waits or delivers, and it returns only
    // when stopping_ is set.
    void run()
    {
        // Named, so that benchmarks can tell the camera's own CPU time from the viewer's.
        pthread_setname_np(pthread_self(), type_ == ONI_SENSOR_DEPTH ? "vcam-depth" : "vcam-color");
        using Clock = std::chrono::steady_clock;
        // -1 stands for no limit, which keeps it apart from a limit of 0.
        const int stopAfter = settings_.stopAfter.value_or(-1);
        std::unique_lock<std::mutex> lock(mutex_);
        int fps = 0;
        Clock::time_point begin;
        long long tick = 0;
        for (;;) {
            // fps starts at 0, which no configured mode has, so the first pass sets up the
            // schedule as well.
            if (mode_.fps != fps) { // a new rate starts a new schedule
                fps = mode_.fps;
                begin = Clock::now();
                tick = 0;
            }
            ++tick;
            // Counted from begin and not from the previous frame, so rounding and late wake-ups do
            // not add up: at 30 fps tick 30 is due exactly one second after begin. After a delay
            // the due times already lie in the past, so frames follow without a wait until the
            // schedule is caught up.
            const auto due =
                begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(tick) / fps));
            if (wake_.wait_until(lock, due, [this] { return stopping_; }))
                return;
            if (stopAfter >= 0 && delivered_ >= stopAfter) {
                // The thread stays alive after its last frame, so the stream still counts as
                // running: it just falls silent, and stop() works and is logged as usual.
                wake_.wait(lock, [this] { return stopping_; });
                return;
            }
            // Copied under the lock, so that one frame is made with a single mode and mirroring
            // even if setProperty() is called meanwhile.
            const OniVideoMode mode = mode_;
            const bool mirror = mirror_;
            const int index = ++delivered_;
            // Rendering and the frame handler run unlocked: a handler that reads a property would
            // otherwise deadlock, and stop requests would wait for the whole frame before they
            // could even set the flag.
            lock.unlock();
            deliver(mode, mirror, index);
            lock.lock();
        }
    }

    void deliver(const OniVideoMode& mode, bool mirror, int index)
    {
        OniFrame* frame = getServices().acquireFrame();
        // Without a buffer the frame is skipped. Its index is used up all the same, so the
        // receiver sees a gap, and the frame is not counted.
        if (frame == nullptr)
            return;
        const Fov fov = shared_.config.fov.value_or(kDefaultFov);
        const int width = mode.resolutionX;
        const int height = mode.resolutionY;
        frame->sensorType = type_;
        frame->frameIndex = index;
        // In microseconds. Multiplying first keeps the error from growing: at 30 fps frame 1 gets
        // 33333 and frame 30 exactly 1000000. It takes 64 bits, as the product passes the range of
        // a 32-bit int at index 2148.
        frame->timestamp = uint64_t(index) * 1000000 / uint64_t(mode.fps);
        frame->videoMode = mode;
        frame->width = width;
        frame->height = height;
        frame->croppingEnabled = FALSE;
        frame->cropOriginX = 0;
        frame->cropOriginY = 0;
        auto* data = static_cast<uint8_t*>(frame->data);

        // Whether this frame has the given glitch: with zero@30 frames 30, 60 and so on. Different
        // kinds can fall on the same frame and then combine.
        auto glitch = [&](GlitchKind kind) {
            for (const Glitch& g : settings_.glitches)
                if (g.kind == kind && index % g.every == 0)
                    return true;
            return false;
        };
        // The padding makes rows longer than their pixels, so a receiver that ignores stride reads
        // shifted rows. At 640 depth pixels the stride goes from 1280 to 1344.
        frame->stride = width * rowBytesPerPixel(mode) + (glitch(GlitchKind::Stride) ? kGlitchPadding : 0);
        frame->dataSize = frame->stride * height;
        // Also clears the padding, which the renderers are not asked to fill, so no bytes from an
        // earlier use of the buffer are sent.
        std::memset(data, 0, size_t(frame->dataSize));
        if (type_ == ONI_SENSOR_DEPTH) {
            // A distance of 2 m becomes 2000 in 1 mm units and 20000 in 100 um units. Any other
            // format number on the depth sensor is rendered in millimetres.
            const double unitsPerMetre = mode.pixelFormat == ONI_PIXEL_FORMAT_DEPTH_100_UM ? 10000.0 : 1000.0;
            renderDepth(data, frame->stride, width, height, fov, index, unitsPerMetre, mirror);
        } else {
            renderColour(data, frame->stride, mode.pixelFormat, width, height, fov, index, mirror);
        }
        // Applied after rendering, so only the stated size shrinks and the buffer itself holds the
        // full image.
        if (glitch(GlitchKind::Short))
            frame->dataSize /= 2;
        // Comes after the short glitch, so a frame with both says 0 bytes. height keeps its value.
        if (glitch(GlitchKind::Zero)) {
            frame->width = 0;
            frame->stride = 0;
            frame->dataSize = 0;
        }
        // Changes only what this frame claims. Its pixels were already rendered in the real
        // format, and the stream's mode is untouched.
        if (glitch(GlitchKind::Format))
            frame->videoMode.pixelFormat = settings_.glitchFormat;

        raiseNewFrame(frame);
        // Given back only after the handlers have had the frame, since a released buffer may be
        // reused for another one. The count goes up last, so it covers only frames that were
        // really raised.
        getServices().releaseFrame(frame);
        (type_ == ONI_SENSOR_DEPTH ? shared_.depthFrames : shared_.colorFrames)++;
    }

    Shared& shared_;
    const OniSensorType type_;
    const SensorSettings settings_;
    const std::vector<OniVideoMode> modes_; // a copy: the stream may outlive its device
    std::mutex control_; // start and stop
    std::thread thread_;
    bool propertyCallbackSet_ = false;

    std::mutex mutex_; // what the producer reads
    std::condition_variable wake_;
    bool stopping_ = false;
    OniVideoMode mode_;
    bool mirror_ = false;
    bool modeRead_ = false;
    // Never reset, so frame indices, glitches and the stop limit carry on over a stop and a new
    // start. With a limit of 100 a stream that has delivered them stays silent when restarted.
    int delivered_ = 0;
};

// A device with at most one depth and one colour sensor, as configured. It owns the streams it
// creates until destroyStream() deletes them or haltStreams() hands them over.
class Device : public oni::driver::DeviceBase {
public:
    explicit Device(Shared& shared) : shared_(shared)
    {
        const Config& config = shared.config;
        if (config.depth)
            depthModes_.push_back(toOni(*config.depth));
        if (config.color) {
            colorModes_.push_back(toOni(*config.color));
            // The viewer wants RGB888 at the depth resolution, so offer that too unless told not to.
            if (config.colorModes == ColorModes::WithRgb888 && config.color->format != ONI_PIXEL_FORMAT_RGB888) {
                // Takes the frame rate as well as the size from the depth mode, or from the colour
                // mode when there is no depth sensor. The configured mode stays first in the list
                // and is therefore the one a new stream starts in.
                Mode rgb = config.depth.value_or(*config.color);
                rgb.format = ONI_PIXEL_FORMAT_RGB888;
                colorModes_.push_back(toOni(rgb));
            }
        }
        // Done only after both lists are complete: the entries point into the vectors, and a later
        // push_back could move their contents.
        if (!depthModes_.empty())
            sensors_[sensorCount_++] = {ONI_SENSOR_DEPTH, int(depthModes_.size()), depthModes_.data()};
        if (!colorModes_.empty())
            sensors_[sensorCount_++] = {ONI_SENSOR_COLOR, int(colorModes_.size()), colorModes_.data()};
    }

    OniStatus getSensorInfoList(OniSensorInfo** infos, int* count) override
    {
        *infos = sensors_;
        *count = sensorCount_;
        return ONI_STATUS_OK;
    }

    oni::driver::StreamBase* createStream(OniSensorType type) override
    {
        const std::vector<OniVideoMode>* modes = type == ONI_SENSOR_DEPTH ? &depthModes_
                                                 : type == ONI_SENSOR_COLOR ? &colorModes_
                                                                            : nullptr;
        // Covers other sensor types, such as infrared, as well as a sensor configured as none, and
        // so guarantees Stream a first mode.
        if (modes == nullptr || modes->empty())
            return nullptr;
        auto* stream = new Stream(shared_, type, *modes);
        shared_.note(std::string("stream-create ") + stream->name());
        std::lock_guard<std::mutex> lock(streamsMutex_);
        streams_.push_back(stream);
        return stream;
    }

    // The runtime closes a device without destroying its streams, and may still call stop() on
    // them afterwards: their producers end here, the objects live on with the caller.
    std::vector<Stream*> haltStreams()
    {
        // Held until the list is handed over, so no stream can be added or removed while the
        // producers are being ended.
        std::lock_guard<std::mutex> lock(streamsMutex_);
        for (Stream* stream : streams_)
            stream->halt();
        // Moving the list out passes ownership to the caller; the device no longer knows these
        // streams.
        return std::move(streams_);
    }

    void destroyStream(oni::driver::StreamBase* base) override
    {
        auto* stream = static_cast<Stream*>(base);
        // Logged before the delete, since name() reads the stream.
        shared_.note(std::string("stream-destroy ") + stream->name());
        {
            std::lock_guard<std::mutex> lock(streamsMutex_);
            // The stream must still be in the list, as erase() needs an element to remove. It
            // leaves the list before it is deleted, so haltStreams() cannot find a dangling
            // pointer.
            streams_.erase(std::find(streams_.begin(), streams_.end(), stream));
        }
        // The destructor joins the producer, so the counts written next include this stream's last
        // frame.
        delete stream;
        shared_.writeCounts();
    }

    OniBool isPropertySupported(int id) override
    {
        return id == ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION && shared_.config.registration != Registration::Unsupported;
    }

    OniStatus getProperty(int id, void* data, int* size) override
    {
        if (id != ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION || shared_.config.registration == Registration::Unsupported)
            return ONI_STATUS_NOT_SUPPORTED;
        return putValue(data, size, registration_.load());
    }

    OniStatus setProperty(int id, const void* data, int size) override
    {
        if (id != ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION)
            return ONI_STATUS_NOT_SUPPORTED;
        OniImageRegistrationMode mode;
        // An invalid mode is turned away before logging, so the log holds only real requests,
        // including those that are refused below.
        if (!takeValue(data, size, mode) ||
            (mode != ONI_IMAGE_REGISTRATION_OFF && mode != ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR))
            return ONI_STATUS_BAD_PARAMETER;
        shared_.note(mode == ONI_IMAGE_REGISTRATION_OFF ? "registration off" : "registration depth-to-color");
        const Registration registration = shared_.config.registration;
        if (registration == Registration::Unsupported)
            return ONI_STATUS_NOT_SUPPORTED;
        // Switching registration off still succeeds when refusal is configured; only switching it
        // on fails.
        if (registration == Registration::Refused && mode != ONI_IMAGE_REGISTRATION_OFF)
            return ONI_STATUS_ERROR;
        registration_ = mode;
        return ONI_STATUS_OK;
    }

    OniBool isImageRegistrationModeSupported(OniImageRegistrationMode mode) override
    {
        return mode == ONI_IMAGE_REGISTRATION_OFF || shared_.config.registration != Registration::Unsupported;
    }

private:
    Shared& shared_;
    std::vector<OniVideoMode> depthModes_;
    std::vector<OniVideoMode> colorModes_;
    OniSensorInfo sensors_[2] = {};
    int sensorCount_ = 0;
    std::mutex streamsMutex_;
    std::vector<Stream*> streams_;
    // Both images are cast from the same viewpoint, so they are registered either way.
    std::atomic<OniImageRegistrationMode> registration_{ONI_IMAGE_REGISTRATION_OFF};
};

// Owns the shared state and lists the devices. initialize() reads the settings and announces the
// devices, deviceOpen() builds a Device for one of the announced addresses, and deviceClose()
// takes over the streams left behind.
class Driver : public oni::driver::DriverBase {
public:
    explicit Driver(OniDriverServices* services) : DriverBase(services) {}

    OniStatus initialize(oni::driver::DeviceConnectedCallback connected,
                         oni::driver::DeviceDisconnectedCallback disconnected,
                         oni::driver::DeviceStateChangedCallback stateChanged, void* cookie) override
    {
        DriverBase::initialize(connected, disconnected, stateChanged, cookie);
        const std::string error = loadConfig([](const char* name) { return std::getenv(name); }, shared_.config);
        // Opened even after a bad value, as the log path is read before the other settings. This
        // has to come after loadConfig, which supplies the path.
        shared_.openLog();
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return ONI_STATUS_OK; // loaded, but with no device
        }
        // Sized in one go, because deviceConnected() below is given pointers to the elements and
        // growing the vector later would move them.
        devices_.resize(size_t(shared_.config.devices));
        for (size_t i = 0; i < devices_.size(); ++i) {
            OniDeviceInfo& info = devices_[i];
            // The index keeps the addresses distinct, and deviceOpen() finds a device by comparing
            // this exact text.
            std::snprintf(info.uri, sizeof(info.uri), "virtual-camera://%zu", i);
            std::snprintf(info.vendor, sizeof(info.vendor), "tarvelo");
            std::snprintf(info.name, sizeof(info.name), "Virtual depth camera");
            deviceConnected(&info);
        }
        return ONI_STATUS_OK;
    }

    oni::driver::DeviceBase* deviceOpen(const char* uri, const char* /*mode*/) override
    {
        for (const OniDeviceInfo& info : devices_)
            if (std::strcmp(info.uri, uri) == 0) {
                shared_.note("device-open");
                // The delay comes after the log line, so the log shows the attempt while the
                // caller is still waiting.
                std::this_thread::sleep_for(std::chrono::milliseconds(shared_.config.openDelayMs));
                return new Device(shared_);
            }
        return nullptr;
    }

    void deviceClose(oni::driver::DeviceBase* device) override
    {
        shared_.note("device-close");
        auto* ours = static_cast<Device*>(device);
        // The producers are joined here, before the device is deleted and before the counts are
        // written, so those totals are final for this device.
        for (Stream* stream : ours->haltStreams())
            leftStreams_.emplace_back(stream);
        delete ours;
        shared_.writeCounts();
    }

    void shutdown() override
    {
        shared_.note("driver-shutdown");
        shared_.writeCounts();
    }

private:
    // Declared before leftStreams_, so it is destroyed after it: the streams kept there still
    // refer to the config and the counts.
    Shared shared_;
    std::vector<OniDeviceInfo> devices_;
    std::vector<std::unique_ptr<Stream>> leftStreams_; // of closed devices, kept for late stop() calls
};

} // namespace
} // namespace vcam

// Generates the plain C entry points through which OpenNI2 loads a driver library, so it stands
// outside the namespaces.
ONI_EXPORT_DRIVER(vcam::Driver)
