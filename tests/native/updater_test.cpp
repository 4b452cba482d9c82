/*
 * Tests signed self-updates from end to end. It covers semantic version ordering, update-manifest
 * parsing, minisign signature checks, replacing the program file on disk, and the two commands
 * that report and install a newer release. Keys and signatures come from the minisign tool and the
 * release script, so the checks run against real files. A local HTTPS server built on httplib
 * serves the manifest and the package. Each SignedUpdateTest copies /usr/bin/true as the program
 * and offers the bytes of /usr/bin/false as the update, so the program's exit code shows which one
 * is installed.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "fakes/test_app.hpp"
#include "fakes/run_task.hpp"
#include "fakes/test_support.hpp"
#include "signed_updates.hpp"
#include "base/encoding.hpp"
#include "host/updater.hpp"

namespace tesvar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream truncates the file and closes at the end of the statement, so the bytes are
// on disk when the call returns.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Output is silenced, and a non-zero exit fails the test with the command text. Being an ASSERT in
// a void helper, it returns only from this function, not from its caller.
void run(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

using testing::TempDir;

// A throwaway minisign key pair made with the minisign tool; signs files the way releases are.
class SigningKey {
public:
    explicit SigningKey(const fs::path& folder) : folder_(folder) {
        // The key pair is written into the given folder, and every later signing reads the secret
        // key from there.
        run(fmt::format("minisign -G -W -p {0}/key.pub -s {0}/key.sec", folder_.string()));
        // The setting is the Base64 of the whole .pub file text, which the tests decode back
        // before parsing.
        pubkey_setting_ = platform::base64_encode_standard(read_file(folder_ / "key.pub"));
    }
    // Base64 of the .minisig file's text, as the manifest carries it: what the release script prints.
    std::string sign(const std::string& bytes, const std::string& version = "1.2.0") const {
        write_file(folder_ / "release", bytes);
        // The script gets the secret key, the file and the version. Its stdout becomes the
        // signature setting, and its stderr is discarded.
        const auto command = fmt::format("{0}/scripts/sign-release {1}/key.sec {1}/release {2} >{1}/signature 2>/dev/null",
                                         TESVAR_SOURCE_DIR, folder_.string(), version);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::string printed = read_file(folder_ / "signature");
        while (!printed.empty() && printed.back() == '\n') printed.pop_back();
        return printed;
    }
    // Signed with minisign directly, with any trusted comment.
    std::string sign_with_comment(const std::string& bytes, const std::string& trusted, bool legacy = false) const {
        write_file(folder_ / "payload", bytes);
        // The legacy flag adds -l to the command. The trusted comment passes through printf, so an
        // escape such as \t in the text becomes a real tab.
        run(fmt::format("minisign -S {0} -s {1}/key.sec -m {1}/payload -x {1}/payload.minisig -t \"$(printf '{2}')\"",
                        legacy ? "-l" : "", folder_.string(), trusted));
        return platform::base64_encode_standard(read_file(folder_ / "payload.minisig"));
    }
    const std::string& pubkey_setting() const { return pubkey_setting_; }

private:
    fs::path folder_;
    std::string pubkey_setting_;
};

// Turns a Base64 setting back into the file text that the parsers take.
std::string decoded(const std::string& base64_text) { return platform::base64_decode_standard(base64_text).value(); }

// The .minisig text (Base64 form) with its trusted comment line replaced.
std::string with_trusted_comment(const std::string& signature, const std::string& comment) {
    std::string text = decoded(signature);
    // The search starts after the first line, so the untrusted comment above is skipped and only
    // the trusted comment changes. The signature lines stay as they were, which is what makes
    // verification notice the change.
    const auto start = text.find("trusted comment: ", text.find('\n') + 1);
    const auto end = text.find('\n', start);
    text.replace(start, end - start, "trusted comment: " + comment);
    return platform::base64_encode_standard(text);
}

// ---- pieces ---------------------------------------------------------------------

TEST(Version, SemanticPrecedence) {
    // Each entry must rank below the next. The list covers numeric prerelease parts compared as
    // numbers, text parts compared as text, longer prerelease lists above their prefixes, and
    // numeric fields such as 1.9.3 below 1.10.0.
    const char* ascending[] = {"0.9.9",       "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",           "1.1.2",
                               "1.9.3",       "1.10.0",      "2.0.0"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto lower = platform::version_parse(ascending[i]);
        const auto higher = platform::version_parse(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
        EXPECT_TRUE(platform::version_compare(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(platform::version_compare(*higher, *lower) > 0);
    }
    // Build metadata after + does not affect the comparison.
    EXPECT_TRUE(platform::version_compare(*platform::version_parse("1.2.3+build.5"), *platform::version_parse("1.2.3")) == 0);
    // Rejected forms: two or four fields, a prefix letter, leading zeros in a field or in a
    // numeric prerelease, empty parts, empty prerelease or metadata, and the empty string.
    for (const char* invalid : {"1.2", "v1.2.3", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1..3", "", "1.2.3+"})
        EXPECT_FALSE(platform::version_parse(invalid)) << invalid;
}

TEST(UpdateManifest, ParsesOurFormatAndNamesWhatIsWrong) {
    // The signature only has to be text at this stage; parsing does not verify it.
    auto manifest = update_manifest_parse(R"({"version":"1.2.0","notes":"Fixes","pub_date":"2026-03-01T09:00:00Z",
        "platforms":{"linux-x86_64":{"url":"https://example.test/tesvar","signature":"c2ln"}}})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.2.0");
    EXPECT_EQ(manifest->notes, "Fixes");
    EXPECT_EQ(manifest->platforms.at("linux-x86_64").url, "https://example.test/tesvar");

    // Each broken manifest is paired with the start of its error. The invalid-JSON message goes on
    // with parser detail, so the loop uses starts_with.
    const std::pair<const char*, const char*> broken[] = {
        {"[]", "the update manifest is not a JSON object"},
        {"{\"version\":", "the update manifest is not valid JSON: "},
        {R"({"platforms":{}})", "the update manifest's release has no `version` text"},
        {R"({"version":"1.2","platforms":{}})", "the update manifest's version: `1.2` is not a semantic version"},
        {R"({"version":"1.2.0"})", "the update manifest has no `platforms` object"},
        {R"({"version":"1.2.0","notes":7,"platforms":{}})", "the update manifest's `notes` is not a text"},
        {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
         "the update manifest's platform `linux-x86_64` has no `signature` text"},
    };
    for (const auto& [text, error] : broken) {
        auto parsed = update_manifest_parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(parsed.error().starts_with(error)) << parsed.error();
    }
}

class SignatureTest : public ::testing::Test {
protected:
    TempDir folder;
    // Declared after folder, so the temporary folder exists before the key is written into it.
    SigningKey key{folder.path()};
};

TEST_F(SignatureTest, MinisignFilesVerifyAndEveryAlterationIsCaught) {
    const std::string package = "\x7f" "ELF new program bytes";
    const auto public_key = platform::minisign_public_key_parse(decoded(key.pubkey_setting()));
    ASSERT_TRUE(public_key) << public_key.error();
    // A parse failure becomes a failed Status, so both kinds of failure are read through error()
    // alike.
    const auto check = [&](const std::string& signature, const std::string& bytes) {
        auto parsed = platform::minisign_signature_parse(decoded(signature));
        return parsed ? platform::minisign_verify(*public_key, *parsed, bytes) : Status(fail(parsed.error()));
    };

    const std::string prehashed = key.sign(package);
    const std::string legacy = key.sign_with_comment(package, "version:1.2.0", /*legacy=*/true);
    EXPECT_TRUE(decoded(prehashed).find("\nRU") != std::string::npos);  // "ED" in Base64
    EXPECT_TRUE(decoded(legacy).find("\nRW") != std::string::npos);     // "Ed"
    EXPECT_TRUE(check(prehashed, package));
    EXPECT_TRUE(check(legacy, package));

    std::string tampered = package;
    // Flipping one bit of the last byte must break both kinds of signature.
    tampered.back() ^= 1;
    EXPECT_EQ(check(prehashed, tampered).error(), "the signature does not match the file");
    EXPECT_EQ(check(legacy, tampered).error(), "the signature does not match the file");
    // Only the trusted comment changes here, so the failure comes from the check on the comment
    // rather than on the file.
    EXPECT_EQ(check(with_trusted_comment(prehashed, "release 9.9.9"), package).error(),
              "the trusted comment does not match its signature");

    TempDir other_folder;
    SigningKey other(other_folder.path());
    const auto other_key = platform::minisign_public_key_parse(decoded(other.pubkey_setting()));
    // A signature from the first key checked against the second key is refused. The message names
    // the signature's key id first and the trusted key's id second.
    const auto wrong = platform::minisign_verify(*other_key, *platform::minisign_signature_parse(decoded(prehashed)), package);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), fmt::format("the signature was made with key {}, not with the trusted key {}",
                                         platform::minisign_key_id_text(public_key->key_id),
                                         platform::minisign_key_id_text(other_key->key_id)));

    // Texts that are not whole minisign files are refused at parse time, before any verification.
    EXPECT_FALSE(platform::minisign_signature_parse("untrusted comment: x\nRWQ=\n"));
    EXPECT_FALSE(platform::minisign_public_key_parse("RWTOwOhiTD+Xwfon2bWkxp6PX+ORUK7bPS9xW9xs0qA9X1LEmkbvJePW"));
}

TEST(UpdateInstall, ReplacesTheProgramFileAndLeavesNothingBehind) {
    TempDir folder;
    const fs::path program = folder.path() / "tesvar";
    // The old program is a copy of true and the new bytes are false, so the exit code after
    // installing tells which program is in place.
    fs::copy_file("/usr/bin/true", program);
    ASSERT_TRUE(platform::update_install(read_file("/usr/bin/false"), program));
    EXPECT_EQ(WEXITSTATUS(std::system(program.c_str())), 1);  // the new program runs
    // Only the program remains, so no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    // A failed rename keeps what was there and removes the half-written file.
    const fs::path occupied = folder.path() / "occupied";
    fs::create_directories(occupied / "inside");
    // A non-empty directory at the target makes the install fail after the new bytes were written.
    EXPECT_FALSE(platform::update_install("new", occupied));
    EXPECT_TRUE(fs::is_directory(occupied / "inside"));
    // Two entries remain, the program and the directory, so the half-written file was removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

// An install killed half-way leaves a partial program beside the file; the next install
// removes it (but never the copy a running install is writing).
TEST(UpdateInstall, RemovesWhatKilledInstallsLeft) {
    TempDir folder;
    const fs::path program = folder.path() / "tesvar";
    fs::copy_file("/usr/bin/true", program);
    // The child exits at once and is reaped by waitpid, which leaves a pid that belongs to no
    // running process.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // This leftover uses the temporary name pattern with the dead child's pid, so the install must
    // remove it.
    const auto left = folder.path() / fmt::format(".tesvar.{}.0.tmp", ended);
    // The test's parent process is alive, so a file under its pid stands for an install still
    // writing and must be kept.
    const auto writing = folder.path() / fmt::format(".tesvar.{}.0.tmp", ::getppid());
    write_file(left, "half a program");
    write_file(writing, "half a program");
    ASSERT_TRUE(platform::update_install(read_file("/usr/bin/false"), program));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(writing));
}

// ---- the commands ---------------------------------------------------------------

// A real HTTPS server on 127.0.0.1 with a certificate made for the test.
class ReleaseServer {
public:
    explicit ReleaseServer(const fs::path& folder) : certificate_(folder / "server.crt") {
        const auto key = folder / "server.key";
        // Makes a one-day self-signed certificate whose subject and alternative name are
        // 127.0.0.1. A client that trusts this file can then also check the host.
        run(fmt::format("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
                        "-addext subjectAltName=IP:127.0.0.1 -keyout {} -out {}",
                        key.string(), certificate_.string()));
        server_ = std::make_unique<httplib::SSLServer>(certificate_.c_str(), key.c_str());
        // Records the Accept header and wakes wait_for_manifest_request. It then waits up to ten
        // seconds while hold_manifest is set, so a test can keep an install paused inside its
        // check.
        server_->Get("/releases/manifest.json", [this](const httplib::Request& request, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            manifest_accepts.push_back(request.get_header_value("Accept"));
            manifest_arrived.notify_all();
            held_.wait_for(lock, 10s, [this] { return !hold_manifest; });
            response.status = manifest_status;
            response.set_content(manifest, "application/json");
        });
        // The HTTPS server and the plain HTTP server share this handler, which records the Accept
        // header and serves package whole or in chunks.
        const auto serve_package = [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            package_accepts.push_back(request.get_header_value("Accept"));
            response.status = package_status;
            if (!chunked) return response.set_content(package, "application/octet-stream");
            // No Content-Length: the size is known only once the stream ends.
            response.set_chunked_content_provider("application/octet-stream",
                                                  [bytes = package](size_t offset, httplib::DataSink& sink) {
                                                      // The provider captured its own copy of the package
                                                      // and sends at most 1024 bytes per call until offset
                                                      // reaches the size, then ends the stream.
                                                      if (offset < bytes.size()) sink.write(bytes.data() + offset, std::min<size_t>(1024, bytes.size() - offset));
                                                      else sink.done();
                                                      return true;
                                                  });
        };
        server_->Get("/releases/tesvar", serve_package);
        plain_.Get("/releases/tesvar", serve_package);
        // The system picks both ports. Binding before the threads start makes url() and
        // plain_url() valid as soon as the constructor returns.
        port_ = server_->bind_to_any_port("127.0.0.1");
        plain_port_ = plain_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        plain_thread_ = std::thread([this] { plain_.listen_after_bind(); });
        while (!server_->is_running() || !plain_.is_running()) std::this_thread::yield();
    }
    ~ReleaseServer() {
        // Releasing the hold first lets a handler still waiting on it return, so stop() and the
        // joins can finish.
        release_manifest();
        server_->stop();
        plain_.stop();
        thread_.join();
        plain_thread_.join();
    }

    std::string url(const std::string& path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }
    // The same package over plain http.
    std::string plain_url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", plain_port_, path); }
    const fs::path& certificate() const { return certificate_; }

    // Replaces the manifest under the lock. The package address defaults to this server's HTTPS
    // package path.
    void offer(const std::string& version, const std::string& signature, std::optional<std::string> package_url = {}) {
        std::lock_guard lock(mutex_);
        manifest = Json{{"version", version},
                        {"notes", "Better answers"},
                        {"pub_date", "2026-03-01T09:00:00Z"},
                        {"platforms", {{"linux-x86_64", {{"url", package_url.value_or(url("/releases/tesvar"))}, {"signature", signature}}}}}}
                       .dump();
    }
    void release_manifest() {
        std::lock_guard lock(mutex_);
        hold_manifest = false;
        held_.notify_all();
    }
    void wait_for_manifest_request() {
        std::unique_lock lock(mutex_);
        manifest_arrived.wait_for(lock, 10s, [this] { return !manifest_accepts.empty(); });
    }
    size_t package_requests() {
        std::lock_guard lock(mutex_);
        return package_accepts.size();
    }

    // The handlers read the settings below under mutex_, and tests change them to shape the next
    // responses.
    std::mutex mutex_;
    std::condition_variable held_, manifest_arrived;
    std::string manifest;
    int manifest_status = 200;
    bool hold_manifest = false;
    std::string package;
    int package_status = 200;
    bool chunked = false;
    std::vector<std::string> manifest_accepts, package_accepts;

private:
    fs::path certificate_;
    std::unique_ptr<httplib::SSLServer> server_;
    httplib::Server plain_;
    std::thread thread_, plain_thread_;
    int port_ = 0;
    int plain_port_ = 0;
};

class SignedUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both flags are process-wide, so each test starts and ends with them cleared.
        update_running_flag() = false;
        capture_running_flag() = false;
        fs::copy_file("/usr/bin/true", program);
        releases.package = read_file("/usr/bin/false");
        // key.sign signs for version 1.2.0 by default, which matches the offered version.
        releases.offer("1.2.0", key.sign(releases.package));
    }
    void TearDown() override {
        update_running_flag() = false;
        capture_running_flag() = false;
    }

    SignedUpdateSettings settings() {
        // The positional fields are the key setting, the manifest address, the running version
        // 1.1.2 and the program path. 1.1.2 makes the offered 1.2.0 newer.
        SignedUpdateSettings s{key.pubkey_setting(), releases.url("/releases/manifest.json"), "1.1.2", program, {}};
        s.http.trusted_certificates = releases.certificate().string();
        // Read at each call, so a case can lower max_package_bytes before settings() builds the
        // limit.
        s.max_package_bytes = max_package_bytes;
        return s;
    }

    Result<Json> status(const SignedUpdateSettings& s) { return fakes::run_task(app.runtime(), signed_update_status_with(s)); }

    Result<Json> install(const SignedUpdateSettings& s, const std::string& expected = "1.2.0") {
        // expectedVersion is the version the user was shown, and the install checks it against the
        // manifest again.
        CommandContext context{app, state, platform::CommandRequest{"install_signed_update", Json{{"expectedVersion", expected}}}};
        // The coroutine takes context and settings by value, so they live in its frame while
        // run_task drives it.
        return fakes::run_task(app.runtime(), [](CommandContext context, SignedUpdateSettings s) -> platform::Task<Result<Json>> {
            co_return co_await install_signed_update_with(context, s);
        }(std::move(context), s));
    }

    // The program file still holds the old program (true exits 0, false 1).
    int program_exit_code() { return WEXITSTATUS(std::system(program.c_str())); }

    TempDir folder;
    SigningKey key{folder.path()};
    ReleaseServer releases{folder.path()};
    fs::path program = folder.path() / "tesvar";
    uint64_t max_package_bytes = 256ull << 20;
    fakes::TestApp fixture;
    platform::App& app = fixture.app;
    std::shared_ptr<AppState> state = fixture.state;
};

TEST_F(SignedUpdateTest, StatusOffersTheNewerReleaseAndInstallReplacesTheProgramAndRestarts) {
    auto offered = status(settings());
    ASSERT_TRUE(offered) << offered.error();
    // A non-null version means a newer release is on offer.
    EXPECT_EQ(*offered, (Json{{"configured", true}, {"version", "1.2.0"}}));

    auto installed = install(settings());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(app.restart_requested());
    EXPECT_EQ(program_exit_code(), 1);
    // The last manifest request asked for JSON, and the only package request asked for a byte
    // stream.
    EXPECT_EQ(releases.manifest_accepts.back(), "application/json");
    EXPECT_EQ(releases.package_accepts, std::vector<std::string>{"application/octet-stream"});
}

TEST_F(SignedUpdateTest, ALegacySignatureInstallsToo) {
    // printf turns the \t into a tab, so the comment carries a timestamp field and then the
    // version field.
    releases.offer("1.2.0", key.sign_with_comment(releases.package, "timestamp:1\\tversion:1.2.0", /*legacy=*/true));
    ASSERT_TRUE(install(settings()));
    EXPECT_EQ(program_exit_code(), 1);
}

TEST_F(SignedUpdateTest, NothingNewerIsOfferedAtTheRunningVersion) {
    releases.offer("1.1.2", key.sign(releases.package, "1.1.2"));
    EXPECT_EQ(status(settings()).value(), (Json{{"configured", true}, {"version", nullptr}}));
    // With nothing newer on offer, install refuses with its own message.
    EXPECT_EQ(install(settings(), "1.1.2").error(), "No update is available.");
}

TEST_F(SignedUpdateTest, FailedInstallationsKeepTheOldProgramAndClearTheFlag) {
    TempDir other_folder;
    SigningKey other(other_folder.path());
    const std::string good = key.sign(releases.package);
    std::string tampered = releases.package;
    // Flipping bits in one byte changes the package's content but not its size.
    tampered[100] ^= 0x55;

    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected_error;  // the start of the error text
    };
    // Each case changes one thing from a good release. The error texts show which step refused it
    // and under which prefix.
    const Case cases[] = {
        {"tampered package", [&] { releases.package = tampered; },
         "Update installation failed: the signature does not match the file"},
        {"another key", [&] { releases.offer("1.2.0", other.sign(releases.package)); },
         "Update installation failed: the signature was made with key "},
        {"changed trusted comment", [&] { releases.offer("1.2.0", with_trusted_comment(good, "release 1.2.0 (approved)")); },
         "Update installation failed: the trusted comment does not match its signature"},
        {"missing package", [&] { releases.package_status = 404; },
         "Update installation failed: Download request failed with status: 404 Not Found"},
        {"release changed since the check", [&] { releases.offer("1.2.1", good); },
         "The available release changed. Check for updates again."},
        {"an older genuine release offered as newer", [&] { releases.offer("1.2.0", key.sign(releases.package, "1.0.0")); },
         "Update installation failed: the package is signed as version 1.0.0, not 1.2.0"},
        {"a signature without a version",
         [&] { releases.offer("1.2.0", key.sign_with_comment(releases.package, "timestamp:1\\tfile:tesvar")); },
         "Update installation failed: the signature does not name the release's version"},
        {"a package over plain http", [&] { releases.offer("1.2.0", good, releases.plain_url("/releases/tesvar")); },
         "Update installation failed: the package address is not https: http://"},
        {"a package past the size limit", [&] { max_package_bytes = releases.package.size() - 1; },
         "Update installation failed: the package is larger than the limit of "},
        {"a chunked package past the size limit",
         [&] {
             releases.chunked = true;
             max_package_bytes = releases.package.size() - 1;
         },
         "Update installation failed: the package is larger than the limit of "},
        {"manifest unavailable", [&] { releases.manifest_status = 500; },
         "the manifest request failed with status: 500 Internal Server Error"},
    };
    const std::string original_package = releases.package;
    for (const auto& c : cases) {
        // Every case starts from the good, unchunked release with the default limit, so only its
        // arrange step differs.
        releases.package = original_package;
        releases.package_status = 200;
        releases.manifest_status = 200;
        releases.chunked = false;
        max_package_bytes = 256ull << 20;
        releases.offer("1.2.0", good);
        // Counted before arrange, so the release-changed case can show that the version mismatch
        // stopped it before any download.
        const size_t packages_before = releases.package_requests();
        c.arrange();
        auto installed = install(settings());
        ASSERT_FALSE(installed) << c.name;
        EXPECT_TRUE(installed.error().starts_with(c.expected_error)) << c.name << ": " << installed.error();
        // Exit code 0 means the copy of true is still the program.
        EXPECT_EQ(program_exit_code(), 0) << c.name;
        EXPECT_FALSE(update_running_flag().load()) << c.name;
        EXPECT_FALSE(app.restart_requested()) << c.name;
        if (c.name == "release changed since the check") {
            EXPECT_EQ(releases.package_requests(), packages_before);  // nothing was downloaded
        }
    }
    // The last case left manifest_status at 500, so the status command fails as well, under its
    // own prefix.
    EXPECT_EQ(status(settings()).error(), "Update check failed: the manifest request failed with status: 500 Internal Server Error");
}

TEST_F(SignedUpdateTest, BusyRefusals) {
    // Another installation holds the flag: refused, and the flag stays with it.
    update_running_flag() = true;
    EXPECT_EQ(install(settings()).error(), "An update is already running.");
    // The refusal does not clear a flag that another installation holds.
    EXPECT_TRUE(update_running_flag().load());
    update_running_flag() = false;

    capture_running_flag() = true;
    EXPECT_EQ(install(settings()).error(), "Stop listening and finish your answer before updating.");
    // A capture in progress refuses the install without leaving the update flag set.
    EXPECT_FALSE(update_running_flag().load());
    capture_running_flag() = false;

    // A live entry in active_answers counts as an answer in progress, even with the capture flag
    // clear.
    state->active_answers.with([](auto& answers) { answers["answer-1"] = std::make_shared<CancelSignal>(); });
    EXPECT_EQ(install(settings()).error(), "Stop listening and finish your answer before updating.");
    EXPECT_FALSE(update_running_flag().load());
    state->active_answers.set({});

    // Once listening and answering stopped, a new call goes through.
    EXPECT_TRUE(install(settings()));
}

TEST_F(SignedUpdateTest, ASecondInstallWhileTheFirstRunsIsRefusedAtOnce) {
    // Holding the manifest keeps the first install waiting inside its update check while the
    // second call is made.
    releases.hold_manifest = true;
    CommandContext context{app, state, platform::CommandRequest{"install_signed_update", Json{{"expectedVersion", "1.2.0"}}}};
    auto first_done = fakes::start_task(app.runtime(), [](CommandContext context, SignedUpdateSettings s) -> platform::Task<Result<Json>> {
        co_return co_await install_signed_update_with(context, s);
    }(std::move(context), settings()));
    // Once the manifest request has arrived, the first install is running, so the second call
    // meets its flag.
    releases.wait_for_manifest_request();

    EXPECT_EQ(install(settings()).error(), "An update is already running.");
    releases.release_manifest();
    // After the hold is released, the first install completes normally and replaces the program.
    ASSERT_EQ(first_done.wait_for(30s), std::future_status::ready);
    auto outcome = first_done.get();
    EXPECT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(program_exit_code(), 1);
}

TEST_F(SignedUpdateTest, WithoutAnUpdateKeyInTheBuildTheCommandsReportNotConfigured) {
    // The default commands read the key compiled into the build, so this test only means something
    // when that key is empty.
    if (!std::string_view(TESVAR_UPDATE_PUBKEY).empty()) GTEST_SKIP() << "this build carries an update key";
    auto status = fakes::run_task(app.runtime(), signed_update_status(CommandContext{app, state, {"signed_update_status"}}));
    EXPECT_EQ(status.value(), (Json{{"configured", false}}));
    auto installed = fakes::run_task(
        app.runtime(), install_signed_update(CommandContext{app, state, {"install_signed_update", Json{{"expectedVersion", "9.9.9"}}}}));
    EXPECT_EQ(installed.error(), "Signed updates are not configured in this build.");
    EXPECT_FALSE(update_running_flag().load());
}

TEST_F(SignedUpdateTest, SettingsDecideWhetherUpdatesAreConfigured) {
    struct Case {
        std::string pubkey;
        std::string endpoint;
        std::optional<std::string> status_error;  // none: {configured: false}
        std::string install_error;
    };
    const std::string https = releases.url("/releases/manifest.json");
    // A blank endpoint or a blank key means not configured for both commands. An http endpoint, an
    // unparseable endpoint, or a key that is not a public key file is an error from both.
    const Case cases[] = {
        {key.pubkey_setting(), "", std::nullopt, "Signed updates are not configured in this build."},
        {key.pubkey_setting(), "   \t", std::nullopt, "Signed updates are not configured in this build."},
        {" ", https, std::nullopt, "Signed updates are not configured in this build."},
        {key.pubkey_setting(), "http://127.0.0.1:9/releases/manifest.json", "Updates require an HTTPS endpoint.",
         "Updates require an HTTPS endpoint."},
        {key.pubkey_setting(), "::not a url::", "Invalid update endpoint", "Invalid update endpoint"},
        {"bm90IGEga2V5", https, "the update public key is not valid: the public key is not a minisign public key file",
         "the update public key is not valid: the public key is not a minisign public key file"},
    };
    for (const auto& c : cases) {
        auto s = settings();
        s.pubkey = c.pubkey;
        s.endpoint = c.endpoint;
        auto answered = status(s);
        if (c.status_error) {
            ASSERT_FALSE(answered) << c.endpoint;
            EXPECT_EQ(answered.error(), *c.status_error);
        } else {
            EXPECT_EQ(answered.value(), (Json{{"configured", false}}));
        }
        EXPECT_EQ(install(s).error(), c.install_error) << c.pubkey << " " << c.endpoint;
        // Every refusal leaves the update flag clear.
        EXPECT_FALSE(update_running_flag().load());
    }
    // Surrounding blanks are trimmed off both settings.
    auto padded = settings();
    // With the blanks trimmed, the padded settings behave exactly like the plain ones.
    padded.pubkey = "  " + padded.pubkey + "\n";
    padded.endpoint = " " + padded.endpoint + " ";
    EXPECT_EQ(status(padded).value(), (Json{{"configured", true}, {"version", "1.2.0"}}));
}

}  // namespace
}  // namespace tesvar
