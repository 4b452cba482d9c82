/*
 * Keeps one running instance per user over a Unix stream socket. acquire works out the socket
 * path, takes an exclusive file lock and first tries hand_over: if an instance answers, the
 * launch's arguments and folder go to it as JSON and no object is returned. Otherwise it removes
 * the old socket, binds and listens, and the new SingleInstance serves connections on a background
 * thread. serve accepts peers of the same user, reads each message, calls the callback and
 * acknowledges with one byte; the destructor wakes it through a pipe and joins it.
 * spawn_thread_with_stack runs a job on a thread with a chosen stack size and waits for it.
 */
#include "host/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace tesvar::platform {
namespace {

// Reading stops once the collected text reaches this size; because a whole buffer is appended at a
// time, the text can end up to 4095 bytes past it.
constexpr size_t kMaxMessage = 64 * 1024;
constexpr std::chrono::milliseconds kReadDeadline{1000};

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// A folder only this user can enter; refuses one that someone else owns or others can open.
Status ensure_private_folder(const std::filesystem::path& folder) {
    // EEXIST is accepted so a folder from an earlier run is reused, but it is then checked exactly
    // like a new one.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot create " + folder.string()));
    struct stat info {};
    // lstat rather than stat, so a symbolic link placed at the name is seen as a link and refused
    // by the S_ISDIR test below.
    if (::lstat(folder.c_str(), &info) != 0) return fail(errno_text("cannot inspect " + folder.string()));
    // Bits 0077 are group and other access; any of them set, or a different owner, makes the
    // folder unusable.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0)
        return fail(fmt::format("{} is not a private folder of this user", folder.string()));
    return {};
}

sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short so the zeroed last byte remains a terminator; socket_path
    // already rejects paths that would not fit.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// Hands the launch to a listening instance; false when nobody listens there.
bool hand_over(const std::filesystem::path& path, const SecondLaunch& launch) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    auto address = address_of(path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return false;
    }
    // The same object shape serve reads back: an "args" array of strings and a "cwd" string.
    const std::string message = nlohmann::json{{"args", launch.args}, {"cwd", launch.cwd}}.dump();
    size_t sent = 0;
    // send may write only part of the message, so the loop resumes from the offset; MSG_NOSIGNAL
    // makes a closed peer return an error instead of raising SIGPIPE.
    while (sent < message.size()) {
        const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The write side was shut just before, so read_launch sees end of stream at once instead of
    // waiting for its deadline; this read then blocks until serve has run the callback and
    // replied, or the peer closes.
    char ack;
    (void)::recv(fd, &ack, 1, 0);  // the instance acknowledges once the launch is queued
    ::close(fd);
    return true;
}

// A launch sends its few bytes at once. The deadline holds for the whole message, not for each
// read: a client that drips a byte at a time must not keep a real second launch waiting.
std::string read_launch(int client) {
    // One deadline is fixed up front and each poll gets only the time left: after 700 ms of
    // trickled bytes, the next poll may wait at most 300 ms.
    const auto deadline = std::chrono::steady_clock::now() + kReadDeadline;
    std::string message;
    char buffer[4096];
    while (message.size() < kMaxMessage) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{client, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout (0) or a poll error other than EINTR ends the read with whatever has arrived.
        if (ready <= 0) break;
        // MSG_DONTWAIT keeps a wake-up with no data from blocking past the deadline; EAGAIN loops
        // back to poll.
        const ssize_t n = ::recv(client, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero bytes means the sender shut its write side, the normal end of a message.
        if (n <= 0) break;
        message.append(buffer, static_cast<size_t>(n));
    }
    return message;
}

// SO_PEERCRED reports the credentials the kernel recorded for the connecting process; if the
// lookup fails the peer is treated as another user.
bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
}

}  // namespace

Result<std::filesystem::path> SingleInstance::socket_path(const std::string& identifier) {
    std::filesystem::path folder;
    // XDG_RUNTIME_DIR is used only when set, non-empty and absolute; otherwise a per-user folder
    // under /tmp is created and checked.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && std::filesystem::path(runtime).is_absolute()) {
        folder = runtime;
    } else {
        folder = fmt::format("/tmp/{}-{}", identifier, ::getuid());
        if (auto made = ensure_private_folder(folder); !made) return fail(made.error());
    }
    // Identifier and uid are in the file name as well: identifier app and uid 1000 give
    // app-1000.sock.
    const auto path = folder / fmt::format("{}-{}.sock", identifier, ::getuid());
    // sun_path must hold the path plus its terminator, hence >= rather than >.
    if (path.native().size() >= sizeof(sockaddr_un::sun_path)) return fail("single-instance socket path is too long");
    return path;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier, const SecondLaunch& launch,
                                                                Callback on_second_launch) {
    auto path = socket_path(identifier);
    if (!path) return fail(path.error());

    // Two launches at once must not both decide the socket is stale.
    const auto lock_path = path->string() + ".lock";
    // The lock file sits beside the socket and is never removed; only the flock held on it
    // matters.
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return fail(errno_text("cannot open " + lock_path));
    ::flock(lock_fd, LOCK_EX);
    // Closing the descriptor releases the flock on every return path, so a launch waiting on the
    // lock proceeds only once this one has either handed over or is listening.
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock_fd};

    // Success with an empty pointer means a running instance took the launch.
    if (hand_over(*path, launch)) return std::unique_ptr<SingleInstance>{};

    // Nobody answers: a socket left by a crashed run is stale.
    ::unlink(path->c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text("cannot create the single-instance socket"));
    auto address = address_of(*path);
    // A umask of 0177 while binding makes the socket file mode 0600, so only this user can
    // connect; the previous mask is restored right after.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::umask(previous);
    // A backlog of 8 lets several launches queue while serve handles one at a time.
    if (bound != 0 || ::listen(fd, 8) != 0) {
        const auto text = errno_text("cannot listen on " + path->string());
        ::close(fd);
        return fail(text);
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(fd, *path, std::move(on_second_launch)));
}

SingleInstance::SingleInstance(int listen_fd, std::filesystem::path path, Callback callback)
    : listen_fd_(listen_fd), path_(std::move(path)), callback_(std::move(callback)) {
    // If the pipe cannot be made, both ends stay -1; serve and the destructor test for that before
    // using them.
    if (::pipe2(wake_fd_, O_CLOEXEC) != 0) wake_fd_[0] = wake_fd_[1] = -1;
    // With no callback no thread starts, so connecting launches wait in the listen backlog until
    // hand_launches_to starts one.
    if (callback_) thread_ = std::thread([this] { serve(); });
}

void SingleInstance::hand_launches_to(Callback on_second_launch) {
    // Once a thread runs, later calls are ignored, so the callback is never replaced while serve
    // reads it.
    if (thread_.joinable()) return;
    callback_ = std::move(on_second_launch);
    thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() {
    // One byte on the pipe makes serve's poll return so the join below can finish.
    if (wake_fd_[1] >= 0) (void)::write(wake_fd_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::unlink(path_.c_str());
    if (wake_fd_[0] >= 0) ::close(wake_fd_[0]);
    if (wake_fd_[1] >= 0) ::close(wake_fd_[1]);
}

void SingleInstance::serve() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
        // Waits without a timeout on the listening socket and, when the pipe exists, on its read
        // end.
        if (::poll(fds, wake_fd_[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the wake pipe ends serving, even when a client is also waiting.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (!peer_is_same_user(client)) {
            ::close(client);
            continue;
        }
        const std::string message = read_launch(client);
        SecondLaunch launch;
        // Text that does not parse gives a null value, so the launch is still delivered, with no
        // arguments and no folder.
        const auto json = json_parse(message).value_or(Json());
        if (json.is_object()) {
            // Entries that are not strings are skipped: ["a", 1] yields just "a".
            if (json.contains("args") && json["args"].is_array())
                for (const auto& arg : json["args"])
                    if (arg.is_string()) launch.args.push_back(arg.get<std::string>());
            if (json.contains("cwd") && json["cwd"].is_string()) launch.cwd = json["cwd"].get<std::string>();
        }
        // The acknowledgement follows the callback's return, which is what hand_over's one-byte
        // read waits for.
        if (callback_) callback_(std::move(launch));
        (void)::send(client, "k", 1, MSG_NOSIGNAL);
        ::close(client);
    }
}

// The job is moved to the heap because the thread entry takes a single void pointer; the thread
// deletes it after running, or this function does if creation fails. pthread_join makes the call
// block until the job ends, which run_on_thread_with_stack relies on to read the value captured by
// reference.
Status spawn_thread_with_stack(size_t stack_bytes, std::function<void()> job) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A size the system refuses, such as one below its minimum, is reported here with the system's
    // error text.
    if (const int error = pthread_attr_setstacksize(&attributes, stack_bytes); error != 0) {
        pthread_attr_destroy(&attributes);
        return fail(fmt::format("cannot set the thread's stack size: {}", std::strerror(error)));
    }
    pthread_t thread;
    auto* heap_job = new std::function<void()>(std::move(job));
    const int error = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto* job = static_cast<std::function<void()>*>(argument);
            (*job)();
            delete job;
            return nullptr;
        },
        heap_job);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete heap_job;
        return fail(fmt::format("failed to spawn the thread: {}", std::strerror(error)));
    }
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace tesvar::platform
