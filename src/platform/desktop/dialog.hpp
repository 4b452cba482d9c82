#pragma once
// The desktop's native file dialogs. Calls block until the user answers: run them on the
// blocking pool, never on the event-loop thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tesvar::platform {

struct FileFilter {
    std::string name;                     // "Markdown"
    std::vector<std::string> extensions;  // without the dot: "md"
};

struct SaveDialogOptions {
    std::string default_name;
    std::vector<FileFilter> filters;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The chosen path (the user has confirmed replacing an existing file), none when cancelled,
    // or an error text when no dialog can be shown.
    virtual Result<std::optional<std::filesystem::path>> dialog_save_file(const SaveDialogOptions& options) = 0;
};

}  // namespace tesvar::platform
