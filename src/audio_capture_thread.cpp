#include "audio_capture_thread.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/page_memory.hpp"
#include "base/thread.hpp"
#include "capture_share.hpp"

namespace tesvar::audio_capture {

using platform::AudioDataFlow;
using platform::AudioDeviceHandle;
using platform::AudioStream;
using platform::AudioStreamConfig;
using platform::Receiver;
using platform::SampleFormat;
using platform::Sender;

namespace {

using capture_share::Header;
using capture_share::SharedLock;

// The program's view of the shared memory: the header, mapped by the first capture for the
// program's life, and the samples of the running capture, mapped while it runs. Its own lock
// guards these, never a lock of the shared memory (which another process can hold): the program
// reads what it mapped itself, and a capture is running for its reads only when it says so here,
// whatever the header says.
struct ProgramShare {
    std::mutex mutex;
    platform::PageMapping header_pages;
    platform::PageMapping capture_pages;
    std::optional<capture_share::Samples> samples;
    bool running = false;
};

// Deliveries of one stream waiting for a reader to let go of its buffer; `lost` marks one that
// could not be kept (no memory), after which the buffer counts as failed, as it did when a
// delivery could not be appended.
struct Pending {
    audio_pcm::SampleBuffer samples;
    bool lost = false;
};

// The buffers one capture's data callbacks write, as the program maps them, and each stream's
// deliveries that wait for a reader to let go of its buffer.
struct CaptureBuffers {
    Header* header = nullptr;
    capture_share::Samples samples{};
    Pending system_pending, microphone_pending;
};

// The thread's commands, each with the channel of its one reply.
struct StartCommand {
    std::shared_ptr<platform::AudioHost> host;
    std::optional<std::string> microphone_name;
    bool include_microphone = false;
    Sender<Result<StartInfo>> reply;
};
struct CancelCommand {
    Sender<Result<std::monostate>> reply;
};
using CaptureCommand = std::variant<StartCommand, CancelCommand>;

}  // namespace

// The sending end of the capture thread's command channel.
struct CaptureThread::Commands {
    Sender<CaptureCommand> sender;
};

namespace {

// What the process holds of the capture once, for its whole life: the program's view of the
// shared memory, and the sending end of the thread's commands (set by the first request that
// starts the thread, never cleared). Never destroyed either, so the detached thread and the
// streams' callbacks outlive the end of the process without a receiver-gone wake-up.
struct ProcessCapture {
    ProgramShare share;
    std::mutex starting;  // concurrent first requests wait for the one start
    std::shared_ptr<CaptureThread::Commands> commands;
};

ProcessCapture& process_capture() {
    static auto* capture = new ProcessCapture;
    return *capture;
}

// The header, mapped and set up by the first capture; the caller holds the share's lock.
Result<Header*> header_of(ProgramShare& share) {
    if (!share.header_pages) {
        auto mapped = platform::page_memory_map(capture_share::kHeaderBytes);
        if (!mapped) return fail(mapped.error());
        share.header_pages = std::move(*mapped);
        capture_share::init_header(*reinterpret_cast<Header*>(share.header_pages.bytes()));
    }
    return reinterpret_cast<Header*>(share.header_pages.bytes());
}

// Gives a capture's pages back; nothing of the program reaches them any more.
void unmap_buffers(ProgramShare& share) {
    const size_t size = share.capture_pages.size();
    share.samples.reset();
    share.capture_pages = {};
    platform::page_memory_release(capture_share::kHeaderBytes, size - capture_share::kHeaderBytes);
}

// Maps room for a capture's buffers (system and, when `microphone`, microphone audio at up to
// kBufferSeconds of their rates) and empties them. The capture does not run yet.
Status place_buffers(CaptureBuffers& buffers, double system_rate, std::optional<double> microphone_rate) {
    auto& share = process_capture().share;
    const auto room = [](double rate) { return static_cast<size_t>(capture_share::room_for(rate)); };
    const auto layout = capture_share::layout_for(room(system_rate), microphone_rate ? room(*microphone_rate) : 0);
    auto pages = platform::page_memory_map(layout.size);
    if (!pages) return fail(pages.error());
    char* base = pages->bytes();
    buffers.samples = {{reinterpret_cast<float*>(base + layout.system_offset), layout.system_capacity, system_rate},
                       {reinterpret_cast<float*>(base + layout.microphone_offset), layout.microphone_capacity,
                        microphone_rate.value_or(0)}};
    {
        std::lock_guard local(share.mutex);
        auto header = header_of(share);
        if (!header) return fail(header.error());
        buffers.header = *header;
        if (share.capture_pages) unmap_buffers(share);
        share.capture_pages = std::move(*pages);
        share.samples = buffers.samples;
    }
    auto& header = *buffers.header;
    const SharedLock mix(header.mutex);
    if (!mix.held()) return fail(std::string(capture_share::kHeld));
    header.running = 0;
    header.size = layout.size;
    header.system_offset = layout.system_offset;
    header.system_capacity = layout.system_capacity;
    header.microphone_offset = layout.microphone_offset;
    header.microphone_capacity = layout.microphone_capacity;
    header.mixer = {};
    for (auto* stream : {&header.system, &header.microphone}) {
        const SharedLock lock(stream->mutex);
        if (!lock.held()) return fail(std::string(capture_share::kHeld));
        stream->failed = 0;
        stream->rate = 0;
        stream->length = 0;
    }
    return {};
}

// Opens the placed capture to reads.
Status open_to_reads(bool microphone_present) {
    auto& share = process_capture().share;
    Header* header = nullptr;
    {
        std::lock_guard local(share.mutex);
        auto mapped = header_of(share);
        if (!mapped) return fail(mapped.error());
        header = *mapped;
    }
    {
        const SharedLock mix(header->mutex);
        if (!mix.held()) return fail(std::string(capture_share::kHeld));
        header->microphone_present = microphone_present ? 1 : 0;
        header->running = 1;
    }
    std::lock_guard local(share.mutex);
    if (share.samples) share.samples->microphone_present = microphone_present;
    share.running = true;
    return {};
}

// Closes the capture to reads before its streams close. A web process that keeps the mix's lock
// is told all the same: what it may still read is its own business.
void close_to_reads() {
    auto& share = process_capture().share;
    Header* header = nullptr;
    {
        std::lock_guard local(share.mutex);
        share.running = false;
        // No capture has set the header up yet: there is nothing to close.
        if (!share.header_pages) return;
        header = reinterpret_cast<Header*>(share.header_pages.bytes());
    }
    const SharedLock mix(header->mutex);
    if (mix.held()) {
        header->running = 0;
        return;
    }
    std::atomic_ref(header->running).store(0, std::memory_order_release);
    platform::log_warn(kLogTarget,
                       "[audio/windows] the shared capture memory is held by another process; capture closed without it");
}

// Gives the closed capture's pages back.
void release_buffers() {
    auto& share = process_capture().share;
    std::lock_guard local(share.mutex);
    if (share.capture_pages) unmap_buffers(share);
}

struct ActiveCapture {
    std::unique_ptr<AudioStream> system_stream;
    std::unique_ptr<AudioStream> microphone_stream;
    std::shared_ptr<CaptureBuffers> buffers;

    ActiveCapture(std::unique_ptr<AudioStream> system, std::unique_ptr<AudioStream> microphone,
                  std::shared_ptr<CaptureBuffers> shared)
        : system_stream(std::move(system)), microphone_stream(std::move(microphone)), buffers(std::move(shared)) {}
    ActiveCapture(const ActiveCapture&) = delete;
    ActiveCapture& operator=(const ActiveCapture&) = delete;
    // Streams first, system before microphone; their workers may still be inside a callback.
    ~ActiveCapture() {
        system_stream->close();
        if (microphone_stream) microphone_stream->close();
        release_buffers();
    }
};

constexpr std::string_view kNotRunning = "Windows audio capture thread is not running.";
constexpr std::string_view kStoppedUnexpectedly = "Windows audio capture thread stopped unexpectedly.";

float sample_value(float sample) { return sample; }
float sample_value(int16_t sample) { return static_cast<float>(sample) * 3.0517578125e-05f; }
float sample_value(uint16_t sample) { return static_cast<float>(static_cast<int32_t>(sample) - 32768) * 3.0517578125e-05f; }

size_t held(const audio_pcm::SampleBuffer& buffer) { return buffer.samples.size(); }
size_t held(const audio_pcm::FixedSampleBuffer& buffer) { return buffer.length; }
uint64_t storage_room(const audio_pcm::SampleBuffer&) { return UINT64_MAX; }
uint64_t storage_room(const audio_pcm::FixedSampleBuffer& buffer) { return buffer.capacity - buffer.length; }
void put(audio_pcm::SampleBuffer& buffer, float sample) { buffer.samples.push_back(sample); }
void put(audio_pcm::FixedSampleBuffer& buffer, float sample) { buffer.samples[buffer.length++] = sample; }

template <class Sample, class Buffer>
void append_frames(Buffer& buffer, std::span<const Sample> samples, uint16_t channels, double rate) {
    buffer.rate = rate;
    const size_t frames = samples.size() / channels;
    const uint64_t capacity = audio_pcm::saturating_u64(kBufferSeconds * rate);
    const uint64_t room = std::min(capacity > held(buffer) ? capacity - held(buffer) : 0, storage_room(buffer));
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(room, frames));
    for (size_t frame = 0; frame < taken; ++frame) {
        float sum = 0.0f;
        for (size_t channel = 0; channel < channels; ++channel) sum += sample_value(samples[frame * channels + channel]);
        put(buffer, sum / static_cast<float>(channels));
    }
}

size_t sample_count(const platform::AudioSamples& samples) {
    return std::visit([](const auto& span) { return span.size(); }, samples);
}

// The data callback of one stream. It never waits for a reader, which can be another process:
// while one holds the buffer, deliveries wait in `pending` (the stream's own, in order, up to the
// same limit) and move into the buffer with the first delivery that finds it free. A buffer whose
// lock's holder died (a web process reading) may be half-drained, and one whose fields no capture
// wrote was changed by someone else: neither is appended to again, and reads answer that it is
// unavailable.
void on_capture_data(capture_share::Stream& stream, const capture_share::Room& room, Pending& pending,
                     const platform::AudioSamples& delivered, uint16_t channels, double rate) {
    const SharedLock lock(stream.mutex, std::try_to_lock);
    if (!lock.held() || !pending.samples.samples.empty()) {
        try {
            append_capture_samples(pending.samples, delivered, channels, rate);
        } catch (...) {
            pending.lost = true;
        }
        if (!lock.held()) return;
    }
    auto buffer = lock.owner_died() || pending.lost ? std::nullopt : capture_share::sane_view(stream, room);
    if (!buffer) {
        stream.failed = 1;
        return pending.samples.samples.clear();
    }
    if (pending.samples.samples.empty()) {
        append_capture_samples(*buffer, delivered, channels, rate);
    } else {
        append_capture_samples(*buffer, std::span<const float>(pending.samples.samples), 1, pending.samples.rate);
        pending.samples.samples.clear();
    }
    capture_share::keep(stream, *buffer);
}

Result<std::unique_ptr<AudioStream>> build_capture_stream(platform::AudioDevice& device, const AudioStreamConfig& config,
                                                          std::string_view label,
                                                          const std::shared_ptr<CaptureBuffers>& buffers, bool microphone) {
    const auto name = device.name();
    platform::log_info(kLogTarget, "[audio/windows] {}: {} @{}Hz x{}ch ({})", label, name ? *name : "<unnamed>",
                       config.sample_rate, config.channels, platform::sample_format_name(config.format));
    if (config.format != SampleFormat::F32 && config.format != SampleFormat::I16 && config.format != SampleFormat::U16)
        return fail(fmt::format("Unsupported Windows audio sample format: {}", platform::sample_format_name(config.format)));
    if (!audio_pcm::is_source_rate(config.sample_rate))
        return fail(fmt::format("Unsupported Windows audio sample rate: {} Hz", config.sample_rate));

    const uint16_t channels = config.channels;
    const double rate = static_cast<double>(config.sample_rate);
    auto stream = device.build_input_stream(
        config,
        [buffers, microphone, channels, rate](const platform::AudioSamples& samples) {
            auto& shared = buffers->samples;
            if (microphone)
                on_capture_data(buffers->header->microphone, shared.microphone, buffers->microphone_pending, samples, channels,
                                rate);
            else
                on_capture_data(buffers->header->system, shared.system, buffers->system_pending, samples, channels, rate);
        },
        [](const std::string& error) { platform::log_warn(kLogTarget, "[audio/windows] stream error: {}", error); });
    if (!stream) return fail(stream.error());
    return std::move(*stream);
}

std::string microphone_failure(const std::string& error) {
    return fmt::format("Your microphone could not be opened ({}). Enable microphone access for desktop apps in Windows Settings.",
                       error);
}

// Starts a built stream; one that cannot start is closed.
Status play_capture_stream(std::unique_ptr<AudioStream>& stream) {
    if (auto played = stream->play(); !played) {
        stream->close();
        stream.reset();
        return fail(played.error());
    }
    return {};
}

Result<AudioStreamConfig> config_for(const platform::AudioDevice& device, AudioDataFlow flow) {
    if (device.data_flow() != flow)
        return fail(flow == AudioDataFlow::output ? "unsupported stream type: the device does not play audio"
                                                  : "unsupported stream type: the device does not record audio");
    return device.default_config();
}

struct MicrophoneChoice {
    AudioDeviceHandle device;
    std::optional<std::string> notice;
    std::optional<std::string> error;
};

MicrophoneChoice choose_microphone(platform::AudioHost* host, const std::optional<std::string>& name) {
    auto default_input = [&] { return host ? host->default_device(AudioDataFlow::input) : nullptr; };
    if (!name) {
        if (auto device = default_input()) return {device};
        return {.error = "No microphone input device is available."};
    }
    if (host) {
        if (auto devices = host->input_devices()) {
            for (const auto& device : *devices) {
                const auto device_name = device->name();
                if (device_name && *device_name == *name) return {device};
            }
        }
    }
    if (auto device = default_input())
        return {device, fmt::format("\u201c{}\u201d is not connected, so Tesvar is using the system default microphone.", *name)};
    return {.error = fmt::format("\u201c{}\u201d is not connected and no other microphone is available.", *name)};
}

// The thread itself: it serves one command at a time, to its end, in arrival order.
class CaptureServer {
public:
    void serve(Receiver<CaptureCommand> commands) {
        while (auto command = commands.recv()) {
            try {
                std::visit([this](auto& request) { handle(request); }, *command);
            } catch (const std::exception& error) {
                // The request is dropped unanswered; its requester reports the thread's failure.
                platform::log_error(kLogTarget, "[audio/windows] capture command failed: {}", error.what());
            } catch (...) {
                platform::log_error(kLogTarget, "[audio/windows] capture command failed");
            }
        }
        stop();
    }

private:
    void handle(StartCommand& command) { (void)command.reply.send(start(command)); }
    void handle(CancelCommand& command) {
        stop();
        (void)command.reply.send(std::monostate{});
    }
    // No read reaches the mix once its streams begin to close.
    void stop() {
        close_to_reads();
        active_.reset();
    }

    Result<StartInfo> start(StartCommand& command) {
        if (active_) return fail("Audio capture is already running.");
        auto buffers = std::make_shared<CaptureBuffers>();

        auto system_device = command.host ? command.host->default_device(AudioDataFlow::output) : nullptr;
        if (!system_device) return fail("No Windows output device is available for system-audio capture.");
        const auto system_config = config_for(*system_device, AudioDataFlow::output);
        if (!system_config) return fail(fmt::format("Could not read the Windows output format: {}", system_config.error()));
        auto system_stream = build_capture_stream(*system_device, *system_config, "loopback", buffers, false);
        if (!system_stream) return fail(fmt::format("Could not capture Windows system audio: {}", system_stream.error()));

        StartInfo info;
        std::unique_ptr<AudioStream> microphone_stream;
        std::optional<double> microphone_rate;
        std::optional<std::string> microphone_error;
        if (command.include_microphone) {
            auto choice = choose_microphone(command.host.get(), command.microphone_name);
            if (choice.device) {
                const auto name = choice.device->name();
                info.microphone_device = name ? *name : "Microphone";
                info.microphone_notice = std::move(choice.notice);
                const auto config = config_for(*choice.device, AudioDataFlow::input);
                if (!config) {
                    choice.error = fmt::format("Could not read the microphone format: {}", config.error());
                } else if (auto stream = build_capture_stream(*choice.device, *config, "microphone", buffers,
                                                              true)) {
                    microphone_rate = static_cast<double>(config->sample_rate);
                    microphone_stream = std::move(*stream);
                } else {
                    choice.error = microphone_failure(stream.error());
                }
            }
            microphone_error = std::move(choice.error);
        }
        if (auto placed = place_buffers(*buffers, static_cast<double>(system_config->sample_rate),
                                        microphone_stream ? microphone_rate : std::nullopt);
            !placed) {
            (*system_stream)->close();
            if (microphone_stream) microphone_stream->close();
            release_buffers();
            return fail(fmt::format("Could not capture Windows system audio: {}", placed.error()));
        }
        // Each rate's filter is made here rather than by the first read, on the event loop.
        audio_pcm::SourceFilter::for_rate(system_config->sample_rate);
        if (microphone_stream) audio_pcm::SourceFilter::for_rate(static_cast<uint32_t>(*microphone_rate));
        // Both streams start together: the mix waits for the later one, so system audio captured
        // while the microphone was still opening would delay every chunk after it.
        if (auto played = play_capture_stream(*system_stream); !played) {
            if (microphone_stream) microphone_stream->close();
            release_buffers();
            return fail(fmt::format("Could not capture Windows system audio: {}", played.error()));
        }
        if (microphone_stream) {
            if (auto played = play_capture_stream(microphone_stream); !played) microphone_error = microphone_failure(played.error());
        }
        if (microphone_error) {
            info.microphone_device.reset();
            info.microphone_notice.reset();
            info.microphone_error = std::move(microphone_error);
        }
        info.microphone = microphone_stream != nullptr;
        active_ = std::make_unique<ActiveCapture>(std::move(*system_stream), std::move(microphone_stream), std::move(buffers));
        if (auto opened = open_to_reads(info.microphone); !opened) {
            active_.reset();
            return fail(fmt::format("Could not capture Windows system audio: {}", opened.error()));
        }
        return info;
    }

    std::unique_ptr<ActiveCapture> active_;
};

template <class Reply, class MakeCommand>
Result<Reply> request(Sender<CaptureCommand>& commands, MakeCommand make_command) {
    auto [reply, answer] = platform::channel_new<Result<Reply>>(1);
    if (!commands.send(make_command(std::move(reply)))) return fail(std::string(kNotRunning));
    auto received = answer.recv();
    if (!received) return fail(std::string(kStoppedUnexpectedly));
    return std::move(*received);
}

}  // namespace

void append_capture_samples(audio_pcm::SampleBuffer& buffer, const platform::AudioSamples& samples, uint16_t channels,
                            double rate) {
    if (sample_count(samples) == 0 || channels == 0) return;
    std::visit([&](const auto& span) { append_frames(buffer, span, channels, rate); }, samples);
}

void append_capture_samples(audio_pcm::FixedSampleBuffer& buffer, const platform::AudioSamples& samples, uint16_t channels,
                            double rate) {
    if (sample_count(samples) == 0 || channels == 0) return;
    std::visit([&](const auto& span) { append_frames(buffer, span, channels, rate); }, samples);
}

Result<CaptureThread> capture_thread() {
    auto& process = process_capture();
    std::lock_guard lock(process.starting);
    if (!process.commands) {
        auto [sender, receiver] = platform::channel_new<CaptureCommand>(kCommandCapacity);
        auto thread = platform::thread_spawn(std::string(kThreadName), [receiver = std::move(receiver)]() mutable {
            CaptureServer().serve(std::move(receiver));
        });
        if (!thread) return fail(fmt::format("failed to spawn Windows audio capture thread: {}", thread.error()));
        thread->detach();
        process.commands = std::make_shared<CaptureThread::Commands>(CaptureThread::Commands{std::move(sender)});
    }
    return CaptureThread(process.commands);
}

Result<StartInfo> CaptureThread::start(std::shared_ptr<platform::AudioHost> host, std::optional<std::string> microphone_name,
                                       bool include_microphone) const {
    return request<StartInfo>(commands_->sender, [&](Sender<Result<StartInfo>> reply) {
        return CaptureCommand(StartCommand{std::move(host), std::move(microphone_name), include_microphone, std::move(reply)});
    });
}

void CaptureThread::cancel() const {
    (void)request<std::monostate>(commands_->sender, [](Sender<Result<std::monostate>> reply) {
        return CaptureCommand(CancelCommand{std::move(reply)});
    });
}

Result<std::vector<std::string>> drain_capture() {
    auto& share = process_capture().share;
    std::string joined;
    Result<size_t> drained = fail(std::string(capture_share::kNotRunning));
    {
        std::lock_guard local(share.mutex);
        if (!share.running || !share.samples) return fail(std::string(capture_share::kNotRunning));
        const auto reached = [&](const Header&) -> Result<capture_share::Samples> { return *share.samples; };
        drained = capture_share::drain(*reinterpret_cast<Header*>(share.header_pages.bytes()), reached, joined);
    }
    if (!drained) return fail(drained.error());
    std::vector<std::string> texts;
    texts.reserve(*drained);
    for (size_t i = 0; i < *drained; ++i) texts.push_back(joined.substr(i * audio_pcm::kChunkTextLength, audio_pcm::kChunkTextLength));
    return texts;
}

}  // namespace tesvar::audio_capture
