// The floor of live listening: the whole job of the program's listening path done by one small
// native process. Two PulseAudio capture streams (the default sink's monitor and the default
// source), mixed to 16 kHz mono 16-bit by the program's own mixer, cut into 20 ms Base64 chunks
// every 20 ms and sent, one audio message each, over a WebSocket to a sink on loopback.
// Usage: live_floor <port> <seconds>   (PULSE_SERVER names the daemon)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_pcm.hpp"

namespace {

using namespace std::chrono_literals;
namespace pcm = tesvar::audio_pcm;

// Both streams record at this rate and channel count, and each buffer is built with the same rate,
// so the mixer is told the rate its samples arrive at.
constexpr uint32_t kCaptureRate = 48'000;
constexpr uint8_t kCaptureChannels = 2;

// One capture stream and the mono samples gathered from it. Its capture thread appends to the
// buffer and main drains it, both under buffers_mutex.
struct Source {
    const char* device;  // nullptr: the default source
    pcm::SampleBuffer buffer{{}, kCaptureRate};
};

// Guards both sources' buffers. Main clears running only after its send loop ends, and each
// capture thread checks it once per fragment.
std::mutex buffers_mutex;
std::atomic<bool> running{true};

// Reads 10 ms fragments, as the program asks PulseAudio for, and keeps them as mono samples.
void capture(Source& source) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kCaptureRate, kCaptureChannels};
    // At 48 kHz stereo float, 10 ms is 480 frames × 2 channels × 4 bytes = 3840 bytes.
    const uint32_t fragment = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &spec));
    // -1 leaves the other buffer fields to the server's defaults. Only fragsize is set, so reads
    // come in 10 ms pieces.
    const pa_buffer_attr attributes{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                    static_cast<uint32_t>(-1), fragment};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "live_floor", PA_STREAM_RECORD, source.device, "capture", &spec, nullptr,
                                      &attributes, &error);
    // A stream that cannot open ends the whole process, including the other capture thread and the
    // socket.
    if (!stream) {
        std::fprintf(stderr, "live_floor: %s: %s\n", source.device ? source.device : "default source", pa_strerror(error));
        std::exit(1);
    }
    // 3840 bytes hold 960 floats, which are 480 interleaved left/right frames.
    std::vector<float> frames(fragment / sizeof(float));
    while (running) {
        // A failed read ends this thread, and its buffer simply stops growing.
        if (pa_simple_read(stream, frames.data(), fragment, &error) < 0) break;
        std::lock_guard lock(buffers_mutex);
        // Averages left and right into one sample per frame. The i + 1 bound skips a trailing lone
        // float.
        for (size_t i = 0; i + 1 < frames.size(); i += kCaptureChannels)
            source.buffer.samples.push_back((frames[i] + frames[i + 1]) / 2);
    }
    pa_simple_free(stream);
}

// send may write fewer bytes than asked, so this loops until all are out. MSG_NOSIGNAL turns a
// closed peer into an error instead of SIGPIPE.
bool send_all(int socket, const void* bytes, size_t size) {
    const auto* at = static_cast<const char*>(bytes);
    while (size) {
        const ssize_t sent = ::send(socket, at, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        at += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Returns the connected socket once the sink answers the upgrade with status 101, otherwise -1.
int connect_sink(uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Only the answer's status line is checked below, so a fixed key serves.
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!send_all(socket, request.data(), request.size())) return -1;
    std::string answer;
    char byte;
    while (answer.find("\r\n\r\n") == std::string::npos && ::recv(socket, &byte, 1, 0) == 1) answer += byte;
    return answer.starts_with("HTTP/1.1 101") ? socket : -1;
}

// One masked text frame, as every WebSocket client sends.
bool send_text(int socket, const std::string& text, std::mt19937& random) {
    std::string frame;
    // FIN bit plus opcode 1: a complete text frame.
    frame += static_cast<char>(0x81);
    // Lengths under 126 fit in seven bits. Larger ones use the marker 126 and a 16-bit big-endian
    // length: 300 bytes gives 0xFE, 0x01, 0x2C. The 0x80 bit marks the frame as masked.
    if (text.size() < 126) {
        frame += static_cast<char>(0x80 | text.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(text.size() >> 8);
        frame += static_cast<char>(text.size() & 0xff);
    }
    const uint32_t mask = random();
    const char key[4] = {static_cast<char>(mask), static_cast<char>(mask >> 8), static_cast<char>(mask >> 16),
                         static_cast<char>(mask >> 24)};
    frame.append(key, 4);
    // Each payload byte is XORed with the key byte at its position modulo 4.
    for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ key[i % 4]);
    return send_all(socket, frame.data(), frame.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: live_floor <port> <seconds>\n");
        return 2;
    }
    const int socket = connect_sink(static_cast<uint16_t>(std::atoi(argv[1])));
    if (socket < 0) {
        std::fprintf(stderr, "live_floor: the sink did not accept a WebSocket\n");
        return 1;
    }
    // PulseAudio's name for the default sink's monitor; a null device is the default source.
    Source system{"@DEFAULT_MONITOR@"};
    Source microphone{nullptr};
    std::thread system_thread(capture, std::ref(system));
    std::thread microphone_thread(capture, std::ref(microphone));

    // Kept across ticks and passed to every drain.
    pcm::MixerState mixer;
    std::mt19937 random(std::random_device{}());
    std::string chunks;
    size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    // Deadlines advance a fixed 20 ms from the start, so a late tick does not shift later ones. If
    // the loop falls behind, sleep_until returns at once.
    for (auto next = std::chrono::steady_clock::now(); next < end; next += 20ms) {
        std::this_thread::sleep_until(next);
        chunks.clear();
        size_t count = 0;
        {
            std::lock_guard lock(buffers_mutex);
            // The lock is held only while draining, never while sending. The returned count is the
            // number of kChunkTextLength-character chunks appended.
            count = pcm::drain_chunks_into(system.buffer, microphone.buffer, true, mixer, chunks);
        }
        for (size_t i = 0; i < count; ++i) {
            const std::string message = R"({"realtimeInput":{"audio":{"data":")" +
                                        chunks.substr(i * pcm::kChunkTextLength, pcm::kChunkTextLength) +
                                        R"(","mimeType":"audio/pcm;rate=16000"}}})";
            if (!send_text(socket, message, random)) return 1;
            ++sent;
        }
    }
    // Capture threads stop after their current read, so the joins wait at most about one fragment.
    running = false;
    system_thread.join();
    microphone_thread.join();
    ::close(socket);
    std::printf("chunks_sent=%zu\n", sent);
    return 0;
}
