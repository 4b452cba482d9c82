/*
 * Tests exporting text to a file the user picks: how a suggested file name is cleaned, that the
 * chosen file is overwritten with exactly the given text, where the size limit falls, and which
 * error text each failure produces. The fixture runs save_text_export through a fake app. Its
 * dialog fake records every save question and answers with a preset path, error or crash.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fakes/fake_dialogs.hpp"
#include "fakes/test_app.hpp"
#include "text_export.hpp"

namespace tesvar {
namespace {

namespace fs = std::filesystem;

// Each pair is an input and its expected cleaned name. Dropped characters are removed before the
// 120-character cap applies. For example, ":::/" followed by 120 b's and a c loses the four marks
// first, then 120 b's fill the cap and the c is cut.
TEST(CleanExportFilename, KeepsLettersDigitsAndThreeMarksUpTo120) {
    const std::string letters200(200, 'a');
    const std::pair<std::string, std::string> cases[] = {
        {"meeting-notes_2026.03.01.md", "meeting-notes_2026.03.01.md"},
        {"Q&A: plan/next? week 1.md", "QAplannextweek1.md"},
        {"R\xC3\xA9union \xC3\xA9t\xC3\xA9.md", "R\xC3\xA9union\xC3\xA9t\xC3\xA9.md"},  // accented letters stay
        {"\xE4\xBC\x9A\xE8\xAE\xAE \xD9\xA3.md", "\xE4\xBC\x9A\xE8\xAE\xAE\xD9\xA3.md"},  // CJK letters, an Arabic-Indic digit
        {"notes \xF0\x9F\x99\x82 e\xCC\x81.md", "notese.md"},  // an emoji and a combining accent go
        {letters200, std::string(120, 'a')},
        {":::/" + std::string(120, 'b') + "c", std::string(120, 'b')},  // dropped characters do not count
        {"\xC3\xA9" + std::string(130, 'x'), "\xC3\xA9" + std::string(119, 'x')},  // characters, not bytes
        {"../../etc/passwd", "....etcpasswd"},
        {"", ""},
        {"???", ""},
    };
    // Streaming the input after the check names the failing case in the report.
    for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_export_filename(name), cleaned) << name;
}

class TextExportTest : public ::testing::Test {
protected:

    // Wraps the arguments in a save_text_export request with a null second context member, then
    // runs the command's task to completion through the test app.
    Result<Json> save(Json args) {
        return t.run(save_text_export(CommandContext{t.app, nullptr, {"save_text_export", std::move(args)}}));
    }

    // Binary mode lets the comparison see the exact bytes written, with no newline translation.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fakes::TestApp t;
    // Members are built in declaration order, so t exists before this reference into it is bound.
    const fs::path& folder = t.root;
    // Tests set answer through this pointer to choose the dialog's reply, and read asked to see
    // what the dialog was shown.
    fakes::FakeDialogs* dialogs = t.desktop.dialogs;
};

TEST_F(TextExportTest, WritesTheTextWhereTheUserChoseReplacingWhatWasThere) {
    const fs::path chosen = folder / "summary.md";
    // A longer file already at the path shows that the save truncates instead of writing over the
    // start.
    std::ofstream(chosen) << "an older and much longer file that must not leave a tail behind";
    dialogs->answer = std::optional(chosen);

    auto saved = save({{"filename", "Session summary: 1/3.md"}, {"text", "# Summary\n\nD\xC3\xA9j\xC3\xA0 vu\n"}});
    ASSERT_TRUE(saved) << saved.error();
    // A successful save answers with JSON null.
    EXPECT_EQ(*saved, Json(nullptr));
    EXPECT_EQ(read(chosen), "# Summary\n\nD\xC3\xA9j\xC3\xA0 vu\n");

    ASSERT_EQ(dialogs->asked.size(), 1u);
    // The suggested name is the requested filename, cleaned by the rules of the first test.
    EXPECT_EQ(dialogs->asked[0].default_name, "Sessionsummary13.md");
    ASSERT_EQ(dialogs->asked[0].filters.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].filters[0].name, "Markdown");
    EXPECT_EQ(dialogs->asked[0].filters[0].extensions, std::vector<std::string>{"md"});
}

TEST_F(TextExportTest, TheSizeLimitIsTenMebibytesOfUtf8) {
    const fs::path chosen = folder / "big.md";
    dialogs->answer = std::optional(chosen);
    // Exactly kExportLimitBytes one-byte characters is accepted and written whole.
    std::string text(kExportLimitBytes, 'x');
    ASSERT_TRUE(save({{"filename", "big.md"}, {"text", text}}));
    EXPECT_EQ(fs::file_size(chosen), kExportLimitBytes);

    text.back() = '\xC3';  // one two-byte character in place of the last byte: one byte too many
    text += '\xA9';
    // Clearing the record lets the next check show that the dialog never opened for the oversized
    // text.
    dialogs->asked.clear();
    EXPECT_EQ(save({{"filename", "big.md"}, {"text", text}}).error(), "Export is too large.");
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(TextExportTest, FailuresAnswerTheirTexts) {
    const Json args{{"filename", "notes.md"}, {"text", "hello"}};

    // An empty optional from the dialog stands for the user cancelling.
    dialogs->answer = std::optional<fs::path>{};
    EXPECT_EQ(save(args).error(), "Save cancelled");

    // A path inside a folder that does not exist makes the write fail, and the system's
    // description of that failure becomes the error.
    dialogs->answer = std::optional(folder / "no-such-folder" / "notes.md");
    EXPECT_EQ(save(args).error(), "No such file or directory");

    // An error returned by the dialog is passed through unchanged, as is the crash text below.
    dialogs->answer = fail("no display to show the dialog on");
    EXPECT_EQ(save(args).error(), "no display to show the dialog on");

    dialogs->crash = "the dialog broke down";
    EXPECT_EQ(save(args).error(), "the dialog broke down");

    // Argument errors name the key and the command. The non-text filename is checked only by its
    // prefix, so the rest of that message is not pinned.
    EXPECT_EQ(save({{"filename", "notes.md"}}).error(),
              "invalid args `text` for command `save_text_export`: command save_text_export missing required key text");
    EXPECT_EQ(save({{"filename", 7}, {"text", "x"}}).error().rfind("invalid args `filename` for command `save_text_export`: ", 0), 0u);
}

}  // namespace
}  // namespace tesvar
