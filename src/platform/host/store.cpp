/*
 * Keeps JSON key-value stores as files in one folder. StoreRegistry hands out one shared Store per
 * file name, after checking the name and removing temporaries left by processes that no longer
 * run. A Store loads its file once and serves reads and writes from memory under a mutex. save
 * writes the whole object through write_file_atomically, while save_after_rest merges repeated
 * asks into one later save on the runtime's blocking pool, and save_pending flushes such an ask at
 * once.
 */
#include "host/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/json.hpp"

namespace tesvar::platform {
namespace {

// A missing, unreadable, non-JSON or non-object file loads as an empty object.
Json read_json_object(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Json::object();
    std::ostringstream text;
    text << in.rdbuf();
    // Through the one reader: a file nested past its limit is invalid, never a crash.
    auto parsed = json_parse(text.str());
    if (!parsed || !parsed->is_object()) return Json::object();
    return std::move(*parsed);
}

std::string errno_text() { return std::strerror(errno); }

// A store name is one plain file name: it can never leave the folder.
bool safe_store_name(const std::string& name) {
    // Both separators are refused, so neither a/b nor a\b reaches another folder; "." and ".."
    // would name folders themselves.
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    return name.find('\0') == std::string::npos;
}

// `.{name}.{pid}.{n}.tmp`: the temporary file of a save of `name` by process `pid`.
std::optional<pid_t> temporary_owner(const std::string& entry, const std::string& name) {
    // For name data, the entry .data.1234.7.tmp leaves rest 1234.7, and the digits before its dot
    // give pid 1234.
    const std::string prefix = "." + name + ".";
    if (!entry.starts_with(prefix) || !entry.ends_with(".tmp")) return std::nullopt;
    const std::string_view rest = std::string_view(entry).substr(prefix.size(), entry.size() - prefix.size() - 4);
    const auto dot = rest.find('.');
    // No dot means the counter part is missing; a dot at 0 means there are no pid digits.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const auto digits = rest.substr(0, dot);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // from_chars must consume every digit and give a positive pid, so "12x" and "0" are rejected.
    if (error != std::errc{} || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    // The counter is shared by every call in the process, so concurrent writes by one process get
    // distinct temporary names.
    static std::atomic<unsigned> counter{0};
    // Created afresh, never through a link or into a file someone planted at the name: a name
    // that is taken is passed over for the next one.
    std::filesystem::path temporary;
    int fd = -1;
    // O_EXCL with O_NOFOLLOW fails instead of opening an existing file or following a link. Only
    // EEXIST moves on to the next name; any other error stops at once, and after 1000 taken names
    // the write fails.
    for (int attempt = 0; fd < 0 && attempt < 1000; ++attempt) {
        temporary = path.parent_path() / fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(), counter.fetch_add(1));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(fmt::format("failed to write {}: {}", path.string(), errno_text()));
    // The mode is set as asked whatever the process's umask (an installed program stays executable).
    if (::fchmod(fd, mode) != 0) {
        const auto text = errno_text();
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(fmt::format("failed to write {}: {}", path.string(), text));
    }
    // From here on, each failure removes the temporary file, so a failed write leaves the target
    // as it was.
    if (auto written = fd_write_all(fd, bytes); !written) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(fmt::format("failed to write {}: {}", path.string(), written.error()));
    }
    // fsync comes before the rename so the name never points at unwritten data after a crash; a
    // failed close also counts as a failed write.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const auto text = errno_text();
        ::unlink(temporary.c_str());
        return fail(fmt::format("failed to write {}: {}", path.string(), text));
    }
    // Within one folder, rename replaces the target in a single step, so readers see either the
    // whole old file or the whole new one.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const auto text = errno_text();
        ::unlink(temporary.c_str());
        return fail(fmt::format("failed to write {}: {}", path.string(), text));
    }
    // Make the rename itself durable.
    const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is not reported; the data and the rename have already
    // succeeded.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

void remove_stale_temporaries(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    std::error_code error;
    // An error opening or advancing the iterator ends the scan quietly; removal is best effort.
    for (std::filesystem::directory_iterator it(path.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const auto owner = temporary_owner(it->path().filename().string(), name);
        if (!owner || *owner == ::getpid()) continue;
        // Signal 0 only probes: success, or any error other than ESRCH (EPERM for another user's
        // process, say), means the owner may still run, so its file is kept.
        if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
        ::unlink(it->path().c_str());
    }
}

// The file is read only here; later changes on disk are seen only after reload.
Store::Store(std::filesystem::path path) : path_(std::move(path)), data_(read_json_object(path_)) {}

std::optional<Json> Store::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    return *it;
}

void Store::set(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
}

bool Store::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    return data_.erase(key) > 0;
}

void Store::clear() {
    std::lock_guard lock(mutex_);
    data_ = Json::object();
}

Json Store::entries() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it without holding the lock.
    return data_;
}

void Store::reload() {
    // The file is read before the lock is taken, so a slow disk does not block other callers.
    Json fresh = read_json_object(path_);
    std::lock_guard lock(mutex_);
    data_ = std::move(fresh);
}

// save_mutex_ is always taken before mutex_, and mutex_ is released before the write, so gets and
// sets go on during the disk write.
Status Store::save() const {
    // Held from reading the data to the rename: an older snapshot never replaces a newer one.
    std::lock_guard saving(save_mutex_);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        text = data_.dump(2);
    }
    std::error_code error;
    // create_directories succeeds without error when the folder already exists.
    std::filesystem::create_directories(path_.parent_path(), error);
    if (error) return fail(fmt::format("failed to create {}: {}", path_.parent_path().string(), error.message()));
    return write_file_atomically(path_, text);
}

void Store::save_after_rest(Runtime& runtime, Clock::Duration rest) {
    {
        // Each ask moves the deadline to now plus rest; only an ask while no task waits spawns
        // one, later asks just push the deadline on.
        std::lock_guard lock(rest_mutex_);
        save_asked_ = true;
        last_ask_ = runtime.clock().now();
        if (rest_waiting_) return;
        rest_waiting_ = true;
    }
    runtime.spawn(wait_for_rest(shared_from_this(), runtime, rest));
}

// Sleeps until the latest ask is rest old: with rest 500 ms and asks at 0 and 300 ms, the task
// wakes at 500, finds the deadline at 800, sleeps 300 more, then saves. The captured self keeps
// the store alive while the task sleeps.
Task<void> Store::wait_for_rest(std::shared_ptr<Store> self, Runtime& runtime, Clock::Duration rest) {
    for (;;) {
        Clock::Duration left{};
        {
            std::lock_guard lock(rest_mutex_);
            const auto due = last_ask_ + rest;
            const auto now = runtime.clock().now();
            if (now >= due) {
                rest_waiting_ = false;  // an ask from here on starts a new wait
                break;
            }
            left = due - now;
        }
        co_await runtime.sleep_for(left);
    }
    auto job = [self] { return self->save_pending(); };
    (void)co_await runtime.blocking(std::move(job));
}

Status Store::save_pending() {
    {
        std::lock_guard lock(rest_mutex_);
        // The flag is cleared before writing, so an ask arriving during the write sets it again
        // and leads to another save.
        if (!save_asked_) return {};
        save_asked_ = false;
    }
    return save();
}

StoreRegistry::StoreRegistry(Result<std::filesystem::path> folder) : folder_(std::move(folder)) {}

void StoreRegistry::save_pending() {
    // Stores are copied out under the registry lock and saved after it is released, so open is not
    // held up by disk writes.
    std::vector<std::shared_ptr<Store>> stores;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, store] : stores_) stores.push_back(store);
    }
    for (const auto& store : stores) (void)store->save_pending();
}

Result<std::shared_ptr<Store>> StoreRegistry::open(const std::string& name) {
    if (!folder_) return fail(folder_.error());
    if (!safe_store_name(name)) return fail(fmt::format("invalid store name: {}", name));
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty pointer for a new name, filled just below; stale temporaries are
    // removed only on that first open.
    auto& store = stores_[name];
    if (!store) {
        remove_stale_temporaries(*folder_ / name);
        store = std::make_shared<Store>(*folder_ / name);
    }
    return store;
}

}  // namespace tesvar::platform
