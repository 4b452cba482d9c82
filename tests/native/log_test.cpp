/*
 * Checks the log line formatter and the file sink set up through log_configure. format_log_line is
 * checked at a fixed instant for its bracketed date, time, target and level layout and for each
 * level's name. The LogFile fixture points logging at a file in a temporary folder and resets the
 * configuration after every test. Its cases cover the size limit at start and for each record,
 * cutting one oversized record, file and folder permissions with a link at the log path, and a
 * folder that cannot be created.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    // Each level's upper-case name must sit in brackets directly before the message; only that
    // substring is checked because the rest of the line is pinned by the exact comparison above.
    const std::pair<LogLevel, const char*> levels[] = {{LogLevel::error, "ERROR"}, {LogLevel::warn, "WARN"},
                                                       {LogLevel::info, "INFO"},   {LogLevel::debug, "DEBUG"},
                                                       {LogLevel::trace, "TRACE"}};
    for (auto [level, name] : levels)
        EXPECT_NE(format_log_line(when, "t", level, "m").find(std::string("[") + name + "] m"), std::string::npos);
}

class LogFile : public ::testing::Test {
protected:
    // Runs after every test so that the process-wide log configuration does not carry this test's
    // file into the next test.
    void TearDown() override { log_configure(LogConfig{}); }
    TempDir dir;
};

TEST_F(LogFile, FileAlreadyPastTheLimitIsDeletedAtStart) {
    const auto file = dir / "logs/Tesvar.log";
    // The file is larger than the default limit, and that is what makes configuring empty it
    // before anything is written.
    write_file(file, std::string(50'000, 'x'));
    log_configure(LogConfig{.to_stdout = false, .file = file});
    // file_size would throw on a missing path, so a size of zero shows the file is kept but
    // emptied.
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    log_write(LogLevel::trace, "tesvar_lib::test", "first");
    EXPECT_NE(read_file(file).find("[TRACE] first"), std::string::npos);
}

TEST_F(LogFile, ARecordThatWouldPassTheLimitBeginsTheFileAnew) {
    const auto file = dir / "Tesvar.log";
    // Four 200-byte messages plus their prefixes stay under 1000 bytes, so the file only reaches
    // the limit on the fifth, longer record.
    log_configure(LogConfig{.to_stdout = false, .file = file, .max_file_bytes = 1000});
    const std::string message(200, 'a');
    for (int i = 0; i < 4; ++i) log_write(LogLevel::info, "t", message);
    const auto before = std::filesystem::file_size(file);
    ASSERT_LE(before, 1000u);
    // This record would take the file past 1000 bytes, so the file is started over and this record
    // becomes its first.
    log_write(LogLevel::info, "t", "fresh " + message);
    const auto text = read_file(file);
    EXPECT_LE(text.size(), 1000u);
    // The text begins with the record's own opening bracket, so nothing from the older records is
    // left before it.
    EXPECT_EQ(text.rfind("[", 0), 0u);
    EXPECT_NE(text.find("fresh"), std::string::npos);
    // A smaller size than before shows the old records were dropped rather than kept with the new
    // one appended.
    EXPECT_LT(text.size(), before);
}

// One huge record (the page can send any) must not leave a huge file.
TEST_F(LogFile, AnOversizedRecordIsCutToTheLimitKeepingItsHead) {
    const auto file = dir / "Tesvar.log";
    log_configure(LogConfig{.to_stdout = false, .file = file});
    std::string message = "head ";
    while (message.size() < 100'000) message += "\u00e9";  // two bytes each: a cut may not split one
    log_write(LogLevel::info, "webview", message);
    const auto text = read_file(file);
    EXPECT_LE(text.size(), 40'000u);
    EXPECT_NE(text.find("[webview][INFO] head \u00e9\u00e9"), std::string::npos);
    // The tail names the message's full byte count and follows a whole two-byte character, so the
    // cut fell on a character boundary.
    EXPECT_TRUE(text.ends_with(fmt::format("\u00e9 [cut: {} bytes]\n", message.size()))) << text.substr(text.size() - 40);
    // After a cut record, the file still accepts ordinary records.
    log_write(LogLevel::info, "webview", "next");
    EXPECT_NE(read_file(file).find("[INFO] next"), std::string::npos);
}

TEST_F(LogFile, TheFileAndItsFolderArePrivateAndALinkInItsPlaceIsNotFollowed) {
    const auto folder = dir / "logs";
    const auto file = folder / "Tesvar.log";
    const auto victim = dir / "victim";
    write_file(victim, "precious");
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    // The log path is a link to another file, and writing must replace the link with a regular
    // file instead of writing through it.
    std::filesystem::create_symlink(victim, file);

    log_configure(LogConfig{.to_stdout = false, .file = file});
    log_write(LogLevel::info, "t", "record");
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_NE(read_file(file).find("] record"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A file an earlier run left readable by all is narrowed.
    log_configure(LogConfig{});
    ::chmod(file.c_str(), 0644);
    // Configuring again over an existing 0644 file brings it back to 0600 without any write.
    log_configure(LogConfig{.to_stdout = false, .file = file});
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogFile, UnwritableLogFolderNeverStopsLogging) {
    write_file(dir / "blocker", "a file where the folder should be");
    log_configure(LogConfig{.to_stdout = false, .file = dir / "blocker/logs/Tesvar.log"});
    // The path runs through a regular file, so the folder cannot be created; the test passes as
    // long as log_write returns normally.
    log_write(LogLevel::error, "t", "still fine");
    SUCCEED();
}

}  // namespace
}  // namespace tesvar::platform
