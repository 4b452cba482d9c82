/*
 * Implements the fake audio layer. build_input_stream returns a FakeAudioStream that keeps its
 * device alive and owns a worker thread, and the stream's play() makes it the device's playing
 * stream. The device's play() and report_error() queue a job on that stream's worker while holding
 * the device mutex, then wait on the job's future outside it. Callbacks therefore run off the
 * test's thread, and the test resumes only once the callback has returned. close() unregisters the
 * stream under the device mutex, then stops the worker and joins it after the worker has run any
 * jobs still queued.
 */
#include "fakes/fake_audio.hpp"

#include <future>

namespace tesvar::fakes {

// Its worker runs the callbacks, one job at a time, in the order the test queued them.
class FakeAudioStream final : public AudioStream {
public:
    FakeAudioStream(std::shared_ptr<FakeAudioDevice> device, AudioDataCallback on_data, AudioErrorCallback on_error)
        : keep_(std::move(device)), device_(*keep_), on_data_(std::move(on_data)), on_error_(std::move(on_error)), worker_([this] { work(); }) {}
    ~FakeAudioStream() override { close(); }

    Status play() override {
        // An injected play error fails without making this stream the device's current one.
        if (device_.play_error) return fail(*device_.play_error);
        std::lock_guard lock(device_.mutex_);
        // A closed stream never becomes current again; a later play() of another stream on the
        // same device replaces this one as the target.
        if (!closed_) device_.playing_ = this;
        return {};
    }

    void close() override {
        {
            std::lock_guard lock(device_.mutex_);
            // A second close, such as the destructor's after an explicit close, returns here, so
            // open_ drops only once per stream.
            if (closed_) return;
            closed_ = true;
            if (device_.playing_ == this) device_.playing_ = nullptr;
            --device_.open_;
        }
        {
            std::lock_guard lock(mutex_);
            // stopping_ is set under the stream's own mutex so the worker cannot miss the wake-up
            // between testing its predicate and waiting.
            stopping_ = true;
        }
        wake_.notify_all();
        // The join waits for every job already queued to run; close() called from inside a
        // callback would make the worker join itself.
        worker_.join();
    }

    // Called with the device's mutex held, so the stream cannot close meanwhile.
    std::future<void> queue(std::function<void()> job) {
        // The future becomes ready once the worker has run the job, which is what deliver() and
        // report_error() wait for.
        std::packaged_task<void()> task(std::move(job));
        auto done = task.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(task));
        }
        wake_.notify_all();
        return done;
    }

    const AudioDataCallback& on_data() const { return on_data_; }
    const AudioErrorCallback& on_error() const { return on_error_; }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Jobs still queued when stopping are run first; the loop ends only once stopping_ is
            // set and the queue is empty.
            if (jobs_.empty()) return;  // stopping with nothing left
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // The lock is dropped while a callback runs so queue() from another thread is not
            // blocked by it.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::shared_ptr<FakeAudioDevice> keep_;  // the device outlives its streams
    FakeAudioDevice& device_;
    AudioDataCallback on_data_;
    AudioErrorCallback on_error_;
    bool closed_ = false;  // guarded by the device's mutex
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;  // last: it starts once everything above exists
};

FakeAudioDevice::FakeAudioDevice(std::string name, AudioDataFlow flow, AudioStreamConfig config)
    : name_(std::move(name)), flow_(flow), config_(config) {}

Result<std::string> FakeAudioDevice::name() const {
    if (name_error) return fail(*name_error);
    return name_;
}

Result<AudioStreamConfig> FakeAudioDevice::default_config() const {
    if (config_error) return fail(*config_error);
    return config_;
}

Result<std::unique_ptr<AudioStream>> FakeAudioDevice::build_input_stream(const AudioStreamConfig&, AudioDataCallback on_data,
                                                                         AudioErrorCallback on_error) {
    // An injected build error fails before any count changes, so streams_built counts only
    // successful builds.
    if (build_error) return fail(*build_error);
    {
        std::lock_guard lock(mutex_);
        ++built_;
        ++open_;
    }
    // shared_from_this needs the device to be owned by a shared_ptr, as add_input and add_output
    // arrange.
    return std::make_unique<FakeAudioStream>(shared_from_this(), std::move(on_data), std::move(on_error));
}

bool FakeAudioDevice::deliver(Samples samples) {
    std::future<void> done;
    {
        std::lock_guard lock(mutex_);
        // With no playing stream nothing is queued, and false tells the caller so.
        if (!playing_) return false;
        auto* stream = playing_;
        // Queued while the device mutex is held, so close() cannot unregister this stream between
        // the check and the queueing.
        done = stream->queue([stream, samples = std::move(samples)] {
            // The variant's active vector is viewed as a span of its own element type, so the
            // callback gets float, int16 or uint16 samples as played.
            std::visit([&](const auto& values) { stream->on_data()(AudioSamples(std::span(values))); }, samples);
        });
    }
    // Waited on outside the device mutex, so a callback that reads the device's counters does not
    // block on it.
    done.wait();
    return true;
}

bool FakeAudioDevice::play(std::vector<float> interleaved) { return deliver(std::move(interleaved)); }
bool FakeAudioDevice::play(std::vector<int16_t> interleaved) { return deliver(std::move(interleaved)); }
bool FakeAudioDevice::play(std::vector<uint16_t> interleaved) { return deliver(std::move(interleaved)); }

bool FakeAudioDevice::report_error(std::string error) {
    std::future<void> done;
    {
        std::lock_guard lock(mutex_);
        if (!playing_) return false;
        auto* stream = playing_;
        done = stream->queue([stream, error = std::move(error)] { stream->on_error()(error); });
    }
    done.wait();
    return true;
}

int FakeAudioDevice::streams_built() const {
    std::lock_guard lock(mutex_);
    return built_;
}

int FakeAudioDevice::streams_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

AudioDeviceHandle FakeAudioHost::default_device(AudioDataFlow flow) {
    // Returns whichever handle the test set, which may be empty.
    return flow == AudioDataFlow::output ? default_output : default_input;
}

Result<std::vector<AudioDeviceHandle>> FakeAudioHost::input_devices() {
    // The exception is checked before the error, so with both set the layer throws.
    if (list_exception) throw std::runtime_error(*list_exception);
    if (list_error) return fail(*list_error);
    std::vector<AudioDeviceHandle> inputs;
    // Only input devices are listed, in the order they were added; devices from add_output are
    // skipped.
    for (const auto& device : devices)
        if (device->data_flow() == AudioDataFlow::input) inputs.push_back(device);
    return inputs;
}

std::shared_ptr<FakeAudioDevice> FakeAudioHost::add_output(std::string name, AudioStreamConfig config) {
    auto device = std::make_shared<FakeAudioDevice>(std::move(name), AudioDataFlow::output, config);
    devices.push_back(device);
    return device;
}

std::shared_ptr<FakeAudioDevice> FakeAudioHost::add_input(std::string name, AudioStreamConfig config) {
    auto device = std::make_shared<FakeAudioDevice>(std::move(name), AudioDataFlow::input, config);
    devices.push_back(device);
    return device;
}

}  // namespace tesvar::fakes
