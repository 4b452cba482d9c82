/*
 * Lists the PulseAudio server's sinks and sources and opens capture streams on them. Query makes a
 * short connection on a main loop of its own: it sends the server-info, sink-list and source-list
 * requests together, then counts the three answers down into a ServerSnapshot. PulseAudioHost runs
 * a fresh Query for each lookup and wraps the chosen Endpoints in PulseDevice, which captures a
 * sink through its monitor source. PulseCaptureStream owns a threaded main loop, a context and a
 * record stream. Its setup and play wait with the loop locked until the server's callbacks signal
 * a state change, and samples reach the caller on the loop's thread.
 */
#include "gtk/pulse_audio.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tesvar::platform::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// Nothing waits on the server longer than this: a stuck or vanished server never hangs a caller.
constexpr auto kServerTimeout = std::chrono::seconds(3);
// Small fragments keep samples arriving steadily instead of in long bursts.
constexpr pa_usec_t kFragmentUsec = 10'000;

// Reads the context's last error code, so it only has meaning right after a failed connect or a
// state that left the good states.
std::string unreachable_text(pa_context* context) {
    return fmt::format("PulseAudio is not reachable ({})", pa_strerror(pa_context_errno(context)));
}

// With the 3-second timeout this reads "within 3 seconds"; the cast keeps the text right if the
// constant's unit changes.
std::string timeout_text() {
    return fmt::format("PulseAudio did not answer within {} seconds",
                       std::chrono::duration_cast<std::chrono::seconds>(kServerTimeout).count());
}

// One sink or source as the server listed it, copied out of the callback's info. A zero rate or
// channel count makes default_config fail.
struct Endpoint {
    std::string name;            // the server's internal name, which streams open
    std::string description;     // the name a person reads
    std::string monitor_source;  // sinks: the source that captures what the sink plays
    bool is_monitor = false;     // sources: monitors a sink
    AudioDataFlow flow = AudioDataFlow::input;
    uint32_t rate = 0;
    uint8_t channels = 0;
};

// The default names are matched against Endpoint::name, the internal names, not the descriptions.
struct ServerSnapshot {
    std::string default_sink;
    std::string default_source;
    std::vector<Endpoint> sinks;
    std::vector<Endpoint> sources;
};

// One short connection on a main loop of its own, every wait bounded by the server timeout.
class Query {
public:
    // The context is created only when the loop was. Either pointer may be null; run reports that
    // instead of the constructor failing.
    explicit Query(const std::string& application_name)
        : loop_(pa_mainloop_new()), context_(loop_ ? pa_context_new(pa_mainloop_get_api(loop_), application_name.c_str()) : nullptr) {}
    // The context is disconnected and released before the loop it runs on is freed.
    ~Query() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // One deadline covers the whole run, connecting and listing together: a slow connect leaves
    // less time for the lists.
    Result<ServerSnapshot> run() {
        if (!context_) return fail("PulseAudio could not be set up");
        // NOAUTOSPAWN: when no server runs, none is started and the connect fails instead.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(unreachable_text(context_));
        const auto deadline = Clock::now() + kServerTimeout;
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return fail(unreachable_text(context_));
            if (!iterate(deadline)) return fail(timeout_text());
        }
        // One count per request, set before any callback can run. Callbacks only run inside
        // iterate, and track takes back the count of a request that could not be sent.
        pending_ = 3;
        track(pa_context_get_server_info(context_, &Query::on_server, this));
        track(pa_context_get_sink_info_list(context_, &Query::on_sink, this));
        track(pa_context_get_source_info_list(context_, &Query::on_source, this));
        // The loop ends when on_server has answered once and each list callback has had its
        // end-of-list call.
        while (pending_ > 0) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return fail(unreachable_text(context_));
            if (!iterate(deadline)) return fail(timeout_text());
        }
        // A request that could not be sent, a missing server info or a list ended with a negative
        // eol all land here, and the partial snapshot is dropped.
        if (failed_) return fail(fmt::format("PulseAudio could not list its devices ({})", pa_strerror(pa_context_errno(context_))));
        return std::move(snapshot_);
    }

private:
    // The operation's reference is dropped at once: nothing here cancels or polls it, and its
    // callback still runs.
    void track(pa_operation* operation) {
        if (operation) {
            pa_operation_unref(operation);
        } else {
            --pending_;
            failed_ = true;
        }
    }

    // One round of the loop, with the poll's wait capped at the time left. For example, 2.5 s left
    // gives prepare a 2,500,000 µs timeout. Any failing step counts as a timeout.
    bool iterate(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        return pa_mainloop_prepare(loop_, static_cast<int>(left)) >= 0 && pa_mainloop_poll(loop_) >= 0 &&
               pa_mainloop_dispatch(loop_) >= 0;
    }

    // A list callback is called once per entry, then once with eol set (negative on failure).
    bool list_ended(int eol) {
        // True also tells the callback that its info is no entry.
        if (eol == 0) return false;
        if (eol < 0) failed_ = true;
        --pending_;
        return true;
    }

    // A null info still counts down, so run reports a failure at once instead of waiting for the
    // deadline.
    static void on_server(pa_context*, const pa_server_info* info, void* data) {
        auto* self = static_cast<Query*>(data);
        if (info) {
            self->snapshot_.default_sink = info->default_sink_name ? info->default_sink_name : "";
            self->snapshot_.default_source = info->default_source_name ? info->default_source_name : "";
        } else {
            self->failed_ = true;
        }
        --self->pending_;
    }

    // Null strings become empty; name() then falls back to the internal name.
    static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* self = static_cast<Query*>(data);
        if (self->list_ended(eol) || !info) return;
        self->snapshot_.sinks.push_back({info->name, info->description ? info->description : "",
                                         info->monitor_source_name ? info->monitor_source_name : "", false,
                                         AudioDataFlow::output, info->sample_spec.rate, info->sample_spec.channels});
    }

    // monitor_of_sink is PA_INVALID_INDEX for a source that monitors no sink. Every other source
    // is flagged so that device lists skip it.
    static void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* self = static_cast<Query*>(data);
        if (self->list_ended(eol) || !info) return;
        self->snapshot_.sources.push_back({info->name, info->description ? info->description : "", "",
                                           info->monitor_of_sink != PA_INVALID_INDEX, AudioDataFlow::input,
                                           info->sample_spec.rate, info->sample_spec.channels});
    }

    pa_mainloop* loop_;
    pa_context* context_;
    ServerSnapshot snapshot_;
    int pending_ = 0;
    bool failed_ = false;
};

// One capture stream on a threaded main loop of its own, whose thread is the stream's worker.
class PulseCaptureStream final : public AudioStream {
public:
    // The channel count is checked before the spec is trusted. The cast to uint8_t wraps, so 257
    // channels would become 1 and pass pa_sample_spec_valid.
    static Result<std::unique_ptr<AudioStream>> open(const PulseNames& names, const std::string& source,
                                                     const AudioStreamConfig& config, AudioDataCallback on_data,
                                                     AudioErrorCallback on_error) {
        if (config.format != SampleFormat::F32)
            return fail(fmt::format("PulseAudio capture delivers F32 samples, not {}", sample_format_name(config.format)));
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate, static_cast<uint8_t>(config.channels)};
        if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
            return fail(fmt::format("PulseAudio cannot capture {} Hz with {} channels", config.sample_rate, config.channels));

        // Built with new because the constructor is private. When connect fails, the unique_ptr's
        // destructor calls close, which undoes whatever connect had set up.
        std::unique_ptr<PulseCaptureStream> stream(new PulseCaptureStream(std::move(on_data), std::move(on_error), spec));
        if (auto opened = stream->connect(names, source); !opened) return fail(opened.error());
        return std::unique_ptr<AudioStream>(std::move(stream));
    }

    ~PulseCaptureStream() override { close(); }

    // The stream connects corked, so no samples flow until this uncorks it. operation_success_ is
    // reset first so that an answer from an earlier operation does not count.
    Status play() override {
        Lock lock(*this);
        if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
            return fail(fmt::format("the capture stream stopped ({})", pa_strerror(pa_context_errno(context_))));
        operation_success_ = false;
        pa_operation* operation = pa_stream_cork(stream_, 0, &PulseCaptureStream::on_success, this);
        if (!operation) return fail(fmt::format("the capture stream cannot start ({})", pa_strerror(pa_context_errno(context_))));
        // The wait ends when the operation is done or cancelled. wait_for releases the loop lock
        // while it waits, so on_success can run.
        const bool ended = wait_for([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        pa_operation_unref(operation);
        if (!ended) return fail(timeout_text());
        if (!operation_success_) return fail(fmt::format("the capture stream cannot start ({})", pa_strerror(pa_context_errno(context_))));
        return {};
    }

    // Repeated calls do nothing once loop_ is null. The callbacks are cleared and closing_ is set
    // before disconnecting, so the disconnect is never reported as a lost device.
    void close() override {
        if (!loop_) return;
        if (running_) pa_threaded_mainloop_lock(loop_);
        closing_ = true;
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (running_) {
            // The lock is released before stop, which joins the worker thread and so must not be
            // called with the loop locked.
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);  // waits for the worker thread
            running_ = false;
        }
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

private:
    // frame_bytes_ is the size of one frame in bytes: 8 for two float channels.
    PulseCaptureStream(AudioDataCallback on_data, AudioErrorCallback on_error, pa_sample_spec spec)
        : on_data_(std::move(on_data)), on_error_(std::move(on_error)), spec_(spec), frame_bytes_(pa_frame_size(&spec)) {}

    // Holds the threaded loop's lock for its scope; it copies the loop pointer when it is
    // constructed.
    class Lock {
    public:
        explicit Lock(PulseCaptureStream& stream) : loop_(stream.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // The state callback is set before connecting, so each state change wakes the waits below. An
    // early return leaves the parts built so far for close to free.
    Status connect(const PulseNames& names, const std::string& source) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return fail("PulseAudio could not be set up");
        pa_threaded_mainloop_set_name(loop_, names.thread.c_str());
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), names.application.c_str());
        if (!context_) return fail("PulseAudio could not be set up");
        pa_context_set_state_callback(context_, &PulseCaptureStream::on_context_state, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(unreachable_text(context_));
        // running_ is set only once the thread runs; close uses it to decide whether to lock and
        // stop.
        if (pa_threaded_mainloop_start(loop_) < 0) return fail("PulseAudio worker thread could not be started");
        running_ = true;

        // From here the loop stays locked: wait_for and the stream calls below need the lock.
        Lock lock(*this);
        const bool settled = wait_for([&] {
            const auto state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled) return fail(timeout_text());
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) return fail(unreachable_text(context_));

        pa_channel_map map;
        // The default channel order, extended to the stream's channel count.
        pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(context_, (names.application + " capture").c_str(), &spec_, &map);
        if (!stream_) return fail(fmt::format("PulseAudio refused the stream ({})", pa_strerror(pa_context_errno(context_))));
        pa_stream_set_state_callback(stream_, &PulseCaptureStream::on_stream_state, this);
        pa_stream_set_read_callback(stream_, &PulseCaptureStream::on_read, this);

        // -1 leaves each value to the server. Only the fragment size is asked for: 10 ms, which at
        // 48000 Hz stereo F32 is 480 frames of 8 bytes, 3840 bytes.
        pa_buffer_attr attributes;
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(-1);
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec_));
        // A device that goes away ends this stream instead of moving it to another device.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // `source` is the internal name, either a real source or a sink's monitor.
        if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0)
            return fail(fmt::format("{} could not be opened ({})", source, pa_strerror(pa_context_errno(context_))));
        const bool connected = wait_for([&] {
            const auto state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!connected) return fail(timeout_text());
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return fail(fmt::format("{} could not be opened ({})", source, pa_strerror(pa_context_errno(context_))));
        // Only from here on does report pass failures to on_error_; failures during setup are
        // returned instead.
        ready_ = true;
        return {};
    }

    // With the loop locked: waits until `done` holds or the server timeout passes.
    bool wait_for(const std::function<bool()>& done) {
        // Each wait gets a fresh 3-second one-shot timer on the loop. pa_threaded_mainloop_wait
        // drops the lock while it sleeps, so the callbacks can run and signal. The result is
        // done() rather than the timer's flag, so a condition met at the moment the timer fires
        // still succeeds. The timer is freed on every path, so it never fires into a later wait.
        auto* api = pa_threaded_mainloop_get_api(loop_);
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), std::chrono::duration_cast<std::chrono::microseconds>(kServerTimeout).count());
        timed_out_ = false;
        pa_time_event* timer = api->time_new(api, &when, &PulseCaptureStream::on_timer, this);
        while (!done() && !timed_out_) pa_threaded_mainloop_wait(loop_);
        api->time_free(timer);
        return done();
    }

    // Once the stream ran, its end is reported once: a device that vanished, a server that went away.
    void report(const std::string& what) {
        // Failures during setup (not ready_) and during close are never reported, and a stream
        // reports at most once.
        if (closing_ || !ready_ || reported_) return;
        reported_ = true;
        if (on_error_) on_error_(fmt::format("{} ({})", what, pa_strerror(pa_context_errno(context_))));
    }

    // Runs on the loop's thread from on_read and drains every readable fragment. Each peeked
    // fragment, data or hole, must be dropped to move on.
    void read_available() {
        while (stream_ && pa_stream_readable_size(stream_) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            // A failed peek or an empty buffer ends the drain with nothing dropped.
            if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
            if (data) deliver(static_cast<const uint8_t*>(data), bytes);  // no data: a hole, skipped
            pa_stream_drop(stream_);
        }
    }

    // Delivers whole frames only; a frame split between two fragments waits for its rest.
    void deliver(const uint8_t* data, size_t bytes) {
        // For example, with 8-byte frames and 3845 bytes pending, 3840 bytes (960 floats) go out
        // and 5 bytes wait. samples_ is reused, so the span given to on_data_ is overwritten by
        // the next delivery.
        pending_.insert(pending_.end(), data, data + bytes);
        const size_t whole = pending_.size() / frame_bytes_ * frame_bytes_;
        if (whole == 0) return;
        samples_.resize(whole / sizeof(float));
        std::memcpy(samples_.data(), pending_.data(), whole);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
        if (on_data_) on_data_(AudioSamples(std::span<const float>(samples_)));
    }

    // Every change is signalled, so any wait_for in progress checks its condition again.
    static void on_context_state(pa_context* context, void* data) {
        auto* self = static_cast<PulseCaptureStream*>(data);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->report("the connection to PulseAudio was lost");
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // Same as the context callback, for the stream's state; a record stream made with DONT_MOVE
    // fails here when its device goes.
    static void on_stream_state(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseCaptureStream*>(data);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->report("the capture device is no longer available");
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // The size argument is ignored; read_available asks the stream itself how much is readable.
    static void on_read(pa_stream*, size_t, void* data) { static_cast<PulseCaptureStream*>(data)->read_available(); }

    // Records the cork's outcome for play and wakes its wait.
    static void on_success(pa_stream*, int success, void* data) {
        auto* self = static_cast<PulseCaptureStream*>(data);
        self->operation_success_ = success != 0;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // Fired by wait_for's timer; the wait loop ends on the next check.
    static void on_timer(pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        auto* self = static_cast<PulseCaptureStream*>(data);
        self->timed_out_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    AudioDataCallback on_data_;
    AudioErrorCallback on_error_;
    pa_sample_spec spec_;
    size_t frame_bytes_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // Read and written only by the thread that calls connect and close, outside the loop lock.
    bool running_ = false;
    // The fields below are used with the loop locked (or on its thread).
    bool ready_ = false;
    bool closing_ = false;
    bool reported_ = false;
    bool timed_out_ = false;
    bool operation_success_ = false;
    // The bytes of a frame that has not fully arrived.
    std::vector<uint8_t> pending_;
    // Reused for every delivery, so its storage grows only to the largest delivery.
    std::vector<float> samples_;
};

// Holds a copy of one Endpoint. The server is not asked again until a stream is opened.
class PulseDevice final : public AudioDevice {
public:
    PulseDevice(PulseNames names, Endpoint endpoint) : names_(std::move(names)), endpoint_(std::move(endpoint)) {}

    // The description when the server gave one, else the internal name.
    Result<std::string> name() const override {
        return endpoint_.description.empty() ? endpoint_.name : endpoint_.description;
    }
    AudioDataFlow data_flow() const override { return endpoint_.flow; }
    // Always F32, the only format the capture stream accepts, with the device's own rate and
    // channel count.
    Result<AudioStreamConfig> default_config() const override {
        if (endpoint_.rate == 0 || endpoint_.channels == 0)
            return fail(fmt::format("{} reports no sample format", endpoint_.name));
        return AudioStreamConfig{endpoint_.channels, endpoint_.rate, SampleFormat::F32};
    }

    // A sink is captured through its monitor source (loopback of what it plays); a source is
    // captured as itself.
    Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioStreamConfig& config, AudioDataCallback on_data,
                                                            AudioErrorCallback on_error) override {
        const bool loopback = endpoint_.flow == AudioDataFlow::output;
        if (loopback && endpoint_.monitor_source.empty()) return fail(fmt::format("{} has no monitor source", endpoint_.name));
        return PulseCaptureStream::open(names_, loopback ? endpoint_.monitor_source : endpoint_.name, config,
                                        std::move(on_data), std::move(on_error));
    }

private:
    PulseNames names_;
    Endpoint endpoint_;
};

}  // namespace

PulseAudioHost::PulseAudioHost(std::string application_name, std::string thread_name)
    : names_{std::move(application_name), std::move(thread_name)} {}

// Each call asks the server anew. Any failure of the Query gives null, and its text is lost. A
// default source that is a monitor gives null rather than a microphone.
AudioDeviceHandle PulseAudioHost::default_device(AudioDataFlow flow) {
    auto snapshot = Query(names_.application).run();
    if (!snapshot) return nullptr;
    const auto& endpoints = flow == AudioDataFlow::output ? snapshot->sinks : snapshot->sources;
    const auto& wanted = flow == AudioDataFlow::output ? snapshot->default_sink : snapshot->default_source;
    for (const auto& endpoint : endpoints) {
        if (endpoint.name != wanted) continue;
        if (endpoint.is_monitor) return nullptr;  // a monitor is no microphone
        return std::make_shared<PulseDevice>(names_, endpoint);
    }
    return nullptr;
}

// Lists sources only, without monitors. Sinks are not listed, and a Query failure is passed on
// with its text.
Result<std::vector<AudioDeviceHandle>> PulseAudioHost::input_devices() {
    auto snapshot = Query(names_.application).run();
    if (!snapshot) return fail(snapshot.error());
    std::vector<AudioDeviceHandle> devices;
    for (const auto& endpoint : snapshot->sources)
        if (!endpoint.is_monitor) devices.push_back(std::make_shared<PulseDevice>(names_, endpoint));
    return devices;
}

}  // namespace tesvar::platform::gtk
