#pragma once
// Key-value store: one JSON document per file in the application data folder, one shared
// object per file for the whole run, written indented and atomically (temporary file + rename).
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "base/runtime.hpp"

namespace tesvar::platform {

using Json = nlohmann::json;

class Store : public std::enable_shared_from_this<Store> {
public:
    explicit Store(std::filesystem::path path);

    // A copy of the key's value, or none.
    std::optional<Json> get(const std::string& key) const;
    void set(const std::string& key, Json value);
    bool remove(const std::string& key);
    void clear();
    Json entries() const;  // the whole object
    // Reads the file anew; a missing or invalid file gives an empty store.
    void reload();
    // Writes the file now, atomically. Saves from several threads land in the order they read the data.
    Status save() const;
    // Asks for a save once the store has rested: `rest` after the last ask on the runtime's
    // clock, on its blocking pool, so a burst of changes makes one write off the asking thread.
    // Failures are dropped. The store must be held by a shared_ptr (StoreRegistry's are).
    void save_after_rest(Runtime& runtime, Clock::Duration rest);
    // Writes now when a save asked for by save_after_rest still waits (the end of the run).
    Status save_pending();

    const std::filesystem::path& path() const { return path_; }

private:
    Task<void> wait_for_rest(std::shared_ptr<Store> self, Runtime& runtime, Clock::Duration rest);

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    Json data_;
    mutable std::mutex save_mutex_;  // one write at a time
    std::mutex rest_mutex_;
    bool save_asked_ = false;    // by save_after_rest, not written yet
    bool rest_waiting_ = false;  // a task waits for the rest
    Clock::TimePoint last_ask_{};
};

// Writes `bytes` to `path` through a temporary file in the same folder, flushed and renamed over.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// A write cut short (the program killed, the machine off) leaves its temporary file beside
// `path`, and `path` itself whole: removes such files of processes that no longer run.
void remove_stale_temporaries(const std::filesystem::path& path);

class StoreRegistry {
public:
    // `folder` is where the files live; an error text when the folder could not be determined.
    explicit StoreRegistry(Result<std::filesystem::path> folder);

    // The store of `name` (a plain relative file name inside the folder; no absolute path, no "..").
    // A missing, unreadable or invalid file opens as an empty store.
    Result<std::shared_ptr<Store>> open(const std::string& name);
    // Writes every store whose asked-for save still waits for its rest.
    void save_pending();

private:
    Result<std::filesystem::path> folder_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Store>> stores_;
};

}  // namespace tesvar::platform
