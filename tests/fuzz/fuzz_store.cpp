// Store files: any bytes on disk open as a store (an invalid file as an empty one), and what
// a store saves opens again as the same entries.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz_check.hpp"
#include "fuzz_folder.hpp"
#include "host/store.hpp"

using namespace tesvar::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path folder = tesvar::fuzz::scratch_folder("store");
    const auto path = folder / "window-state.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    Store store(path);
    const Json loaded = store.entries();
    FUZZ_CHECK(loaded.is_object());
    store.set("opacity", 0.5);
    const Json changed = store.entries();
    FUZZ_CHECK(store.save().has_value());

    Store reopened(path);
    FUZZ_CHECK(reopened.entries() == changed);
    reopened.reload();
    FUZZ_CHECK(reopened.entries() == changed);
    return 0;
}
