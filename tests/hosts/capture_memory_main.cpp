// What any process that can reach the program's shared capture memory could do to it, for the
// checks that the program and its page come through (web/e2e/capture-reads-webkit.test.mjs):
//
//   tesvar_capture_memory PID rate system|microphone VALUE
//       writes VALUE (read by strtod: 1e-300, 4.9e-324, nan, inf, ...) into that stream's rate;
//   tesvar_capture_memory PID hold
//       takes the mix's lock, prints "held" and keeps it until its standard input ends.
//
// PID is a process that maps the memory (the program). Exits 0 when done, 1 when the memory
// cannot be found or mapped, 2 on bad arguments.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/page_memory.hpp"
#include "capture_share.hpp"

namespace {

using tesvar::capture_share::Header;

// The program's descriptor of the memory, opened again through /proc.
int open_memory(const std::string& pid) {
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* entries = ::opendir(folder.c_str());
    if (!entries) return -1;
    int fd = -1;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string path = folder + "/" + entry->d_name;
        char target[256] = {};
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string_view(target, static_cast<size_t>(length)).starts_with("/memfd:tesvar-page-memory")) {
            fd = ::open(path.c_str(), O_RDWR);
            break;
        }
    }
    ::closedir(entries);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view action = argc >= 3 ? argv[2] : "";
    const std::string_view stream = argc == 5 ? argv[3] : "";
    const bool rate = action == "rate" && (stream == "system" || stream == "microphone");
    if (!rate && !(action == "hold" && argc == 3)) {
        std::fprintf(stderr, "usage: %s PID rate system|microphone VALUE | PID hold\n", argv[0]);
        return 2;
    }
    const int fd = open_memory(argv[1]);
    if (fd < 0) {
        std::fprintf(stderr, "no shared capture memory in process %s\n", argv[1]);
        return 1;
    }
    auto mapped = tesvar::platform::page_memory_map_file(fd, tesvar::capture_share::kHeaderBytes);
    if (!mapped) {
        std::fprintf(stderr, "%s\n", mapped.error().c_str());
        return 1;
    }
    auto& header = *reinterpret_cast<Header*>(mapped->bytes());
    if (rate) {
        (stream == "system" ? header.system : header.microphone).rate = std::strtod(argv[4], nullptr);
        return 0;
    }
    if (pthread_mutex_lock(&header.mutex) == EOWNERDEAD) pthread_mutex_consistent(&header.mutex);
    std::printf("held\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    pthread_mutex_unlock(&header.mutex);
    return 0;
}
