#include <gtest/gtest.h>

#include "fakes/test_support.hpp"
#include "base/log.hpp"

namespace tesvar::platform {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(LogLine, FormatIsDateTimeTargetLevelMessageInUtc) {
    // 2026-03-01 09:05:07 UTC
    const auto when = std::chrono::system_clock::from_time_t(1772355907);
    EXPECT_EQ(format_log_line(when, "tesvar_lib::window", LogLevel::info, "[window] Content protection enabled"),
              "[2026-03-01][09:05:07][tesvar_lib::window][INFO] [window] Content protection enabled\n");
    const std::pair<LogLevel, const char*> levels[] = {{LogLevel::error, "ERROR"}, {LogLevel::warn, "WARN"},
                                                       {LogLevel::info, "INFO"},   {LogLevel::debug, "DEBUG"},
                                                       {LogLevel::trace, "TRACE"}};
    for (auto [level, name] : levels)
        EXPECT_NE(format_log_line(when, "t", level, "m").find(std::string("[") + name + "] m"), std::string::npos);
}

class LogFile : public ::testing::Test {
protected:
    void TearDown() override { log_configure(LogConfig{}); }
    TempDir dir;
};

TEST_F(LogFile, FileAlreadyPastTheLimitIsDeletedAtStart) {
    const auto file = dir / "logs/Tesvar.log";
    write_file(file, std::string(50'000, 'x'));
    log_configure(LogConfig{.to_stdout = false, .file = file});
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    log_write(LogLevel::trace, "tesvar_lib::test", "first");
    EXPECT_NE(read_file(file).find("[TRACE] first"), std::string::npos);
}

TEST_F(LogFile, ARecordThatWouldPassTheLimitBeginsTheFileAnew) {
    const auto file = dir / "Tesvar.log";
    log_configure(LogConfig{.to_stdout = false, .file = file, .max_file_bytes = 1000});
    const std::string message(200, 'a');
    for (int i = 0; i < 4; ++i) log_write(LogLevel::info, "t", message);
    const auto before = std::filesystem::file_size(file);
    ASSERT_LE(before, 1000u);
    log_write(LogLevel::info, "t", "fresh " + message);
    const auto text = read_file(file);
    EXPECT_LE(text.size(), 1000u);
    EXPECT_EQ(text.rfind("[", 0), 0u);
    EXPECT_NE(text.find("fresh"), std::string::npos);
    EXPECT_LT(text.size(), before);
}

TEST_F(LogFile, UnwritableLogFolderNeverStopsLogging) {
    write_file(dir / "blocker", "a file where the folder should be");
    log_configure(LogConfig{.to_stdout = false, .file = dir / "blocker/logs/Tesvar.log"});
    log_write(LogLevel::error, "t", "still fine");
    SUCCEED();
}

}  // namespace
}  // namespace tesvar::platform
