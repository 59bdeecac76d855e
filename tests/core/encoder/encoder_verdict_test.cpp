// SPDX-License-Identifier: MIT
#include "core/encoder/encoder_verdict.h"

#include "core/diag.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmarin;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

namespace {

// Checks the record that says whether the graphics card encoder finishes on this PC: its JSON
// form, its description for the user, and the store that loads, changes and saves it as
// encoder.json. The first tests call plain functions and need no setup. The VerdictStoreTest cases
// share one store and one log path that outlive a test, so the fixture resets both before and
// after. There, loading a folder tells the store where to save, the note functions change the
// record, and the tests look at the result in memory, on disk and in the log.
std::string const unknown_text = "まだ分かりません（次の録画で GPU と CPU の両方で書きます）";

class VerdictStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing_hooks::reset_encoder_verdict();
        set_diag_log_path(dir / "dual-recording.log");
    }
    void TearDown() override
    {
        testing_hooks::clear_diag_log_path();
        testing_hooks::reset_encoder_verdict();
    }
    std::string log() { return read_text(dir / "dual-recording.log"); }
    // Returns a copy taken under the lock; the guard is a local, so it is gone once the call
    // returns. An empty store gives the default record, so a result equal to {} does not show
    // whether a load took place.
    EncoderVerdict current()
    {
        auto guard = lock_encoder_verdict();
        return guard.store() ? guard.store()->record : EncoderVerdict {};
    }
    // A member, so the folder is destroyed only after TearDown has cleared the log path that
    // points into it.
    TempDir dir;
};

}

TEST(ParseEncoderVerdict, ReadsTheFourOptionalKeys)
{
    struct Case {
        std::string name;
        std::string text;
        EncoderVerdict expected;
    };
    // A missing key and a key that holds null both leave the field empty, and a missing verdict
    // means unknown, so the text of nulls and {} both equal a default record.
    std::vector<Case> const cases {
        { "full record", R"({"gpu":"A","verdict":"hw_hangs","at_ms":5,"waited_ms":12003})", { "A", Verdict::HwHangs, 5, 12003 } },
        { "keys in any order, blanks around", " \n{\"verdict\":\"hw_ok\",\"gpu\":\"A\"}\n ", { "A", Verdict::HwOk, {}, {} } },
        { "only the verdict", R"({"verdict":"hw_ok"})", { {}, Verdict::HwOk, {}, {} } },
        { "nulls", R"({"gpu":null,"verdict":"unknown","at_ms":null,"waited_ms":null})", {} },
        { "extra keys are skipped", R"({"gpu":"A","x":[1,{"y":2}],"verdict":"hw_ok"})", { "A", Verdict::HwOk, {}, {} } },
        { "verdict as a one-key object", R"({"gpu":"A","verdict":{"hw_hangs":null}})", { "A", Verdict::HwHangs, {}, {} } },
        { "empty object", "{}", {} },
    };
    for (auto const& c : cases) {
        auto parsed = parse_encoder_verdict(c.text);
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().full_text();
        EXPECT_EQ(*parsed, c.expected) << c.name;
    }
}

TEST(ParseEncoderVerdict, RefusesWhatTheFileMustNotHold)
{
    // Near misses of the accepted forms: {"hw_hangs":null} counts as a verdict but {"hw_ok":1}
    // does not, an unknown key is skipped but a repeated gpu is an error, and the times must be
    // whole, unsigned and unquoted.
    std::vector<std::pair<std::string, std::string>> const cases {
        { "verdict in capitals", R"({"verdict":"HW_OK"})" },
        { "repeated key", R"({"gpu":"A","gpu":"B"})" },
        { "gpu not text", R"({"gpu":3})" },
        { "negative at_ms", R"({"at_ms":-1})" },
        { "fractional waited_ms", R"({"waited_ms":1.5})" },
        { "text at_ms", R"({"at_ms":"5"})" },
        { "trailing text", R"({"verdict":"hw_ok"} x)" },
        { "not an object", R"(["hw_ok"])" },
        { "object verdict with a value", R"({"verdict":{"hw_ok":1}})" },
        { "cut", R"({"verdict":)" },
    };
    for (auto const& [name, text] : cases)
        EXPECT_FALSE(parse_encoder_verdict(text)) << name;
}

TEST(EncoderVerdictJson, WritesTheFourKeysInOrderWithoutTrailingLineBreak)
{
    // The time needs more than 32 bits: 1700000000000 is about 400 times the largest 32-bit value.
    EXPECT_EQ(*encoder_verdict_json({ "X", Verdict::HwHangs, 1'700'000'000'000, 12003 }),
        "{\n  \"gpu\": \"X\",\n  \"verdict\": \"hw_hangs\",\n  \"at_ms\": 1700000000000,\n  \"waited_ms\": 12003\n}");
    EXPECT_EQ(*encoder_verdict_json({}),
        "{\n  \"gpu\": null,\n  \"verdict\": \"unknown\",\n  \"at_ms\": null,\n  \"waited_ms\": null\n}");
}

TEST(EncoderVerdictText, DescribesEachVerdict)
{
    struct Case {
        EncoderVerdict record;
        std::string text;
    };
    // The text is definite only with both an adapter name and a verdict other than Unknown; either
    // one alone still gives unknown_text. A hang without a waited time reads as 0 ms.
    std::vector<Case> const cases {
        { {}, unknown_text },
        { { {}, Verdict::HwOk, {}, {} }, unknown_text },
        { { "A", Verdict::Unknown, {}, {} }, unknown_text },
        { { "A", Verdict::HwOk, 1, {} }, "GPU で書けます（A）" },
        { { "A", Verdict::HwHangs, 1, 12003 }, "GPU のエンコーダーが終わらない PC なので CPU で書きます（A・待った 12003 ms）" },
        { { "A", Verdict::HwHangs, 1, {} }, "GPU のエンコーダーが終わらない PC なので CPU で書きます（A・待った 0 ms）" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(encoder_verdict_text(c.record), c.text);
}

TEST(VerdictForGpu, AppliesOnlyToTheSameAdapterName)
{
    EncoderVerdict const record { "A（ドライバー 1.2.3.4）", Verdict::HwHangs, 1, 5 };
    EXPECT_EQ(verdict_for_gpu(record, "A（ドライバー 1.2.3.4）"), Verdict::HwHangs);
    EXPECT_EQ(verdict_for_gpu(record, "A（ドライバー 1.2.3.5）"), Verdict::Unknown);
    EXPECT_EQ(verdict_for_gpu({ {}, Verdict::HwOk, {}, {} }, "A"), Verdict::Unknown);
}

TEST_F(VerdictStoreTest, LoadFallsBackToTheDefaultSilently)
{
    struct Case {
        std::string name;
        std::optional<std::string> file;
        EncoderVerdict expected;
        std::string boot_text;
    };
    std::vector<Case> const cases {
        { "missing", std::nullopt, {}, unknown_text },
        { "capitals", R"({"gpu":"A","verdict":"HW_OK"})", {}, unknown_text },
        { "good", R"({"gpu":"A","verdict":"hw_ok","at_ms":7})", { "A", Verdict::HwOk, 7, {} }, "GPU で書けます（A）" },
    };
    for (auto const& c : cases) {
        TempDir data;
        if (c.file)
            write_text(data / "encoder.json", *c.file);
        load_encoder_verdict(data.path());
        EXPECT_EQ(current(), c.expected) << c.name;
        EXPECT_NE(log().find("[boot] 録画の書き出し: " + c.boot_text), std::string::npos) << c.name;
        if (c.file) {
            EXPECT_EQ(read_text(data / "encoder.json"), *c.file) << c.name << ": the file is not rewritten";
        }
        // A refused file stays under its own name, byte for byte; it is not moved aside either.
        EXPECT_FALSE(std::filesystem::exists(data / "encoder.json.unreadable")) << c.name;
    }
}

TEST_F(VerdictStoreTest, NotesWriteTheFileOncePerChange)
{
    TempDir data;
    load_encoder_verdict(data.path());
    note_gpu_hang("X", 12003);
    auto text = read_text(data / "encoder.json");
    auto parsed = parse_encoder_verdict(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->gpu, "X");
    EXPECT_EQ(parsed->verdict, Verdict::HwHangs);
    EXPECT_EQ(parsed->waited_ms, 12003u);
    // The note stamps the time itself, so the test can only ask that one is there. The comparison
    // below then writes the parsed record out again instead of using a fixed text.
    ASSERT_TRUE(parsed->at_ms);
    EXPECT_EQ(text, *encoder_verdict_json(*parsed));
    EXPECT_NE(log().find("[enc] この PC の判定: GPU のエンコーダーが終わらない PC なので CPU で書きます（X・待った 12003 ms）"),
        std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(data / "encoder.json.tmp"));

    // The first call turns the hang into HwOk and the second already finds nothing to change.
    note_gpu_finished("X");
    note_gpu_finished("X");
    // Equal text alone would not rule out a second write of the same record, so the inode numbers
    // are compared too: a file replaced by a rename gets a new one.
    struct stat first { };
    ASSERT_EQ(::stat((data / "encoder.json").c_str(), &first), 0);
    auto const ok_text = read_text(data / "encoder.json");
    note_gpu_finished("X");
    EXPECT_EQ(read_text(data / "encoder.json"), ok_text);
    struct stat second { };
    ASSERT_EQ(::stat((data / "encoder.json").c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino) << "an unchanged verdict is not written again";
    std::string const line = "[enc] この PC の判定: GPU で書けます（X）";
    auto at = log().find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(log().find(line, at + 1), std::string::npos) << "logged once";

    // Another adapter replaces the record.
    note_gpu_hang("Y", 5000);
    EXPECT_EQ(current().gpu, "Y");
    EXPECT_EQ(parse_encoder_verdict(read_text(data / "encoder.json"))->gpu, "Y");
}

TEST_F(VerdictStoreTest, NotesWithoutALoadStayInMemory)
{
    note_gpu_finished("X");
    EXPECT_EQ(current().verdict, Verdict::HwOk);
    // Taken only after current() has let go of its own guard.
    auto guard = lock_encoder_verdict();
    EXPECT_FALSE(guard.store()->path);
}

TEST_F(VerdictStoreTest, SaveFailureIsLoggedAndKeepsTheRecord)
{
    TempDir data;
    load_encoder_verdict(data.path());
    // Made after the load, so the load still sees no file. A folder with something in it cannot be
    // replaced by a file, which makes the save fail while the record in memory must still change.
    std::filesystem::create_directory(data / "encoder.json");
    write_text(data / "encoder.json" / "x", "keeps the folder non-empty");
    note_gpu_hang("X", 1);
    EXPECT_EQ(current().verdict, Verdict::HwHangs);
    EXPECT_NE(log().find("[enc] 判定を保存できませんでした: " + (data / "encoder.json").string()), std::string::npos);
}
