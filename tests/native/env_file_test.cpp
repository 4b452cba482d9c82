/*
 * Tests env_file_load, which sets process variables from a dotenv-style file;
 * env_file_find_upward, which searches parent folders for a .env file; and env_var_read. Each test
 * isolates the variables it touches with ScopedEnv and its files with a TempDir, so both are
 * restored or removed when the test ends.
 */
#include <gtest/gtest.h>

#include "fakes/test_support.hpp"
#include "base/env_file.hpp"

namespace tesvar::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// An unset variable reads as `<unset>`, so it never compares equal to an empty value.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
}

TEST(EnvFile, LoadsLinesAndNeverOverwritesTheProcessEnvironment) {
    TempDir dir;
    ScopedEnv a("TESVAR_T_A", std::nullopt), b("TESVAR_T_B", "from-process"), c("TESVAR_T_C", std::nullopt),
        d("TESVAR_T_D", std::nullopt), e("TESVAR_T_E", std::nullopt);
    // The file covers a comment line, a trailing comment on an unquoted value, an export prefix,
    // escapes in double quotes, `#` kept inside single quotes and an empty value.
    write_file(dir / ".env",
               "# comment\n"
               "TESVAR_T_A=plain value # trailing comment\n"
               "TESVAR_T_B=from-file\n"
               "export TESVAR_T_C=\"quoted \\\"x\\\"\\nnext\"\n"
               "\n"
               "TESVAR_T_D='single # kept'\n"
               "TESVAR_T_E=\n");
    ASSERT_TRUE(env_file_load(dir / ".env"));
    EXPECT_EQ(env("TESVAR_T_A"), "plain value");
    // The file's value loses to one already in the process.
    EXPECT_EQ(env("TESVAR_T_B"), "from-process");
    EXPECT_EQ(env("TESVAR_T_C"), "quoted \"x\"\nnext");
    EXPECT_EQ(env("TESVAR_T_D"), "single # kept");
    EXPECT_EQ(env("TESVAR_T_E"), "");
}

TEST(EnvFile, ParseErrorKeepsEarlierLinesAndNamesOnlyTheLineNumber) {
    TempDir dir;
    ScopedEnv a("TESVAR_T_BEFORE", std::nullopt), b("TESVAR_T_AFTER", std::nullopt);
    write_file(dir / ".env", "TESVAR_T_BEFORE=1\nthis line has SECRET-VALUE and no equals\nTESVAR_T_AFTER=2\n");
    auto loaded = env_file_load(dir / ".env");
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find("line 2"), std::string::npos) << loaded.error();
    EXPECT_EQ(loaded.error().find("SECRET"), std::string::npos) << loaded.error();
    EXPECT_EQ(env("TESVAR_T_BEFORE"), "1");
    EXPECT_EQ(env("TESVAR_T_AFTER"), "<unset>");
}

TEST(EnvFile, UnclosedQuoteIsAParseError) {
    TempDir dir;
    write_file(dir / ".env", "TESVAR_T_Q=\"open\n");
    EXPECT_FALSE(env_file_load(dir / ".env"));
}

TEST(EnvFile, MissingFileIsAnOpenError) { EXPECT_FALSE(env_file_load("/nonexistent/.env")); }

// A folder named .env opens but cannot be read: that is a failure, so start-up looks further.
TEST(EnvFile, AFolderIsAReadError) {
    TempDir dir;
    std::filesystem::create_directories(dir / ".env");
    const auto loaded = env_file_load(dir / ".env");
    ASSERT_FALSE(loaded);
    // The error names the path it could not read.
    EXPECT_EQ(loaded.error(), "could not read " + (dir / ".env").string());
}

TEST(EnvFileSearch, WalksUpPassingOverFoldersNamedDotEnv) {
    TempDir dir;
    // A directory named .env inside b is passed over, so the search from b reaches a/.env.
    std::filesystem::create_directories(dir / "a/b/.env");
    write_file(dir / "a/.env", "X=1\n");
    EXPECT_EQ(env_file_find_upward(dir / "a/b").value(), dir / "a/.env");
    EXPECT_EQ(env_file_find_upward(dir / "a").value(), dir / "a/.env");
}

TEST(EnvFileSearch, RootWithoutAFindIsPathNotFound) {
    TempDir dir;
    std::filesystem::create_directories(dir / "x/y");
    auto found = env_file_find_upward(dir / "x/y");
    // The temporary folder's ancestors hold no .env on a clean machine.
    if (found) GTEST_SKIP() << "an ancestor of the temp folder holds " << found->string();
    EXPECT_EQ(found.error(), "path not found");
}

TEST(EnvVar, EmptyCountsAsSetInvalidUtf8DoesNot) {
    ScopedEnv empty("TESVAR_T_EMPTY", ""), bad("TESVAR_T_BAD", "\xff\xfe"), gone("TESVAR_T_GONE", std::nullopt);
    // An empty value counts as set; a value that is not valid UTF-8 fails like an unset one.
    EXPECT_EQ(env_var_read("TESVAR_T_EMPTY").value(), "");
    EXPECT_FALSE(env_var_read("TESVAR_T_BAD"));
    EXPECT_FALSE(env_var_read("TESVAR_T_GONE"));
}

}  // namespace
}  // namespace tesvar::platform
