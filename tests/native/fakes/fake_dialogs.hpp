#pragma once
// A save dialog that answers what the test chose, and remembers what it was asked.
#include <mutex>
#include <stdexcept>
#include <vector>

#include "desktop/dialog.hpp"

namespace tesvar::fakes {

class FakeDialogs final : public platform::Dialogs {
public:
    // What the user picks: a path, or none for Cancel; an error when the dialog cannot open.
    Result<std::optional<std::filesystem::path>> answer = std::optional<std::filesystem::path>{};
    // The dialog ends abnormally (throws) with this text.
    std::optional<std::string> crash;

    Result<std::optional<std::filesystem::path>> dialog_save_file(const platform::SaveDialogOptions& options) override {
        std::lock_guard lock(mutex);
        asked.push_back(options);
        if (crash) throw std::runtime_error(*crash);
        return answer;
    }

    std::mutex mutex;
    std::vector<platform::SaveDialogOptions> asked;
};

}  // namespace tesvar::fakes
