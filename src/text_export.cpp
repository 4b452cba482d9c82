#include "text_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "base/files.hpp"
#include "base/text.hpp"
#include "desktop/dialog.hpp"

namespace tesvar {

using namespace platform;

namespace {

constexpr size_t kExportNameLimit = 120;

// Creates or truncates the file and writes every byte.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    // The program's files are private, but an export is the user's own file: a new one gets
    // the rights their umask gives, an existing one keeps its own.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) (void)::fchmod(fd, user_file_mode());
    else if (errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    if (auto written = fd_write_all(fd, bytes); !written) {
        ::close(fd);
        return written;
    }
    if (::close(fd) != 0) return fail(std::strerror(errno));
    return {};
}

}  // namespace

std::string clean_export_filename(std::string_view filename) {
    std::string cleaned;
    size_t kept = 0;
    for (size_t offset = 0; offset < filename.size() && kept < kExportNameLimit;) {
        const auto scalar = utf8_next(filename, offset);
        if (!scalar) continue;
        if (char_is_alphanumeric(*scalar) || *scalar == '-' || *scalar == '.' || *scalar == '_') {
            utf8_append(cleaned, *scalar);
            ++kept;
        }
    }
    return cleaned;
}

Task<Result<Json>> save_text_export(CommandContext context) {
    auto args = contract::save_text_export::decode(context.request);
    if (!args) co_return fail(args.error());
    if (args->text.size() > kExportLimitBytes) co_return fail("Export is too large.");

    SaveDialogOptions options{clean_export_filename(args->filename), {FileFilter{"Markdown", {"md"}}}};
    // Named, not a temporary of the co_await expression: g++ 12 would destroy it twice. The
    // runtime's blocking pool ends before the app's services do.
    auto ask_and_write = [dialogs = context.app.services().dialogs.get(), options = std::move(options), text = std::move(args->text)]() -> Status {
        try {
            auto chosen = dialogs->dialog_save_file(options);
            if (!chosen) return fail(chosen.error());
            if (!*chosen) return fail("Save cancelled");
            return write_whole_file(**chosen, text);
        } catch (const std::exception& error) {
            return fail(error.what());
        }
    };
    Status saved = co_await context.app.runtime().blocking(std::move(ask_and_write));
    if (!saved) co_return fail(saved.error());
    co_return Json(nullptr);
}

}  // namespace tesvar
