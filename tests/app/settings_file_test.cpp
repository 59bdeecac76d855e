// SPDX-License-Identifier: MIT
#include "app/settings_file.h"

#include "core/base64.h"
#include "core/diag.h"
#include "core/messages.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace velmarin;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

namespace {

// A protector that refuses to protect, as when the user's key cannot be made.
class RefusingProtector final : public platform::DataProtector {
public:
    Result<std::vector<std::uint8_t>> protect(std::span<std::uint8_t const>, std::span<std::uint8_t const>) override
    {
        return fail(Error::from_errno(EACCES, "open protect.key"));
    }
    Result<std::vector<std::uint8_t>> unprotect(std::span<std::uint8_t const>, std::span<std::uint8_t const>) override
    {
        return fail(Error::from_errno(EACCES, "open protect.key"));
    }
};

class SettingsFile : public ::testing::Test {
protected:
    SettingsFile()
    {
        write_text(dir / "machine-id", "aaaabbbbccccdddd\n");
        write_text(dir / "other-machine-id", "1111222233334444\n");
    }

    std::unique_ptr<platform::DataProtector> protector(char const* machine = "machine-id", std::uint32_t uid = 1000)
    {
        return platform::make_data_protector({ dir / "key" / "protect.key", { dir / machine }, uid });
    }

    LoadedSettings load(std::string_view text)
    {
        write_text(path, text);
        auto p = protector();
        return read_settings_file(path, *p);
    }

    nlohmann::json file_json() { return nlohmann::json::parse(read_text(path)); }
    bool unreadable_exists() { return std::filesystem::exists(settings_unreadable_path(path)); }

    // The record a file of `members` gives after the load steps (no token involved).
    static Settings loaded_defaults()
    {
        auto s = default_settings();
        apply_after_load_steps(s);
        return s;
    }

    TempDir dir;
    std::filesystem::path path = dir / "data" / "settings.json";
};

unsigned mode_of(std::filesystem::path const& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}

TEST_F(SettingsFile, MissingBlankOrNonUtf8FilesGiveDefaultsWithoutACopy)
{
    auto p = protector();
    auto const missing = read_settings_file(path, *p);
    EXPECT_EQ(missing.settings, default_settings());
    EXPECT_EQ(missing.token, TokenLoad::NoToken);

    std::filesystem::create_directories(path.parent_path());
    for (std::string_view text : { "", "  \n\t", "\xEF\xBB\xBF\xEF\xBB\xBF \n", "{\"sound\": \"\xff\"}" }) {
        auto const loaded = load(text);
        EXPECT_EQ(loaded.settings, default_settings()) << text;
        EXPECT_EQ(loaded.token, TokenLoad::NoToken);
        EXPECT_FALSE(unreadable_exists()) << text;
    }
}

TEST_F(SettingsFile, ByteOrderMarksAreSkipped)
{
    std::filesystem::create_directories(path.parent_path());
    auto const loaded = load("\xEF\xBB\xBF\xEF\xBB\xBF{\"sound\": false}");
    EXPECT_FALSE(loaded.settings.sound);
    EXPECT_FALSE(unreadable_exists());
    auto p = protector();
    ASSERT_TRUE(write_settings_file(loaded.settings, path, *p));
    EXPECT_EQ(read_text(path).substr(0, 1), "{");
}

TEST_F(SettingsFile, ADamagedMemberIsDroppedAndTheRestKept)
{
    std::filesystem::create_directories(path.parent_path());
    struct Case {
        char const* text;
        bool (*check)(Settings const&);
    };
    Case const cases[] = {
        { R"({"osc_port": "9000", "sound": false, "capture_hotkey": "Ctrl+K", "region_offset_min": 60})",
            [](Settings const& s) { return s.osc_port == 9000 && !s.sound && s.capture_hotkey == "Ctrl+K" && s.region_offset_min == 60; } },
        { R"({"sound": null, "hourly": false})", [](Settings const& s) { return s.sound && !s.hourly; } },
        { R"({"osc_port": 70000, "now": false})", [](Settings const& s) { return s.osc_port == 9000 && !s.now; } },
        { R"({"sound": true, "sound": false})", [](Settings const& s) { return !s.sound; } },
        { R"({"pending_oauth": {"id": "L", "verifier": "v", "provider": "apple", "return_mode": "loopback", "until": 5, "entry": "login"}, "xsoverlay": false})",
            [](Settings const& s) { return !s.pending_oauth && !s.xsoverlay; } },
        // The strict read refuses a repeated name inside a member; the salvage takes the last.
        { R"({"pending_oauth": {"id": "L1", "verifier": "v", "provider": "discord", "id": "L2", "return_mode": "loopback", "until": 5, "entry": "login"}, "xsoverlay": false})",
            [](Settings const& s) { return s.pending_oauth && s.pending_oauth->id == "L2" && !s.xsoverlay; } },
    };
    for (auto const& c : cases) {
        std::filesystem::remove(settings_unreadable_path(path));
        auto const loaded = load(c.text);
        EXPECT_TRUE(c.check(loaded.settings)) << c.text;
        EXPECT_TRUE(unreadable_exists()) << c.text;
    }
}

TEST_F(SettingsFile, HugeNumbersAndDeepNestingCostOnlyTheirOwnMember)
{
    std::filesystem::create_directories(path.parent_path());
    std::string const deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string text;
        bool strict; // read without a copy aside
        std::optional<std::string> log_dir;
    };
    Case const cases[] = {
        // A number past a double's range in a member the record skips.
        { R"({"from_later": 1e400, "also": [)" + std::string(400, '7') + R"(], "sound": false, "log_dir": "/l"})", true, "/l" },
        // Nested too deeply where the record skips it: the strict read refuses the file, the
        // salvage keeps every member.
        { R"({"from_later": )" + deep + R"(, "sound": false, "log_dir": "/l"})", false, "/l" },
        // Nested too deeply in a member the record reads: only that member is dropped.
        { R"({"log_dir": )" + deep + R"(, "sound": false})", false, std::nullopt },
        { R"({"log_dir": 1e400, "sound": false})", false, std::nullopt },
    };
    for (auto const& c : cases) {
        std::filesystem::remove(settings_unreadable_path(path));
        auto const loaded = load(c.text);
        EXPECT_FALSE(loaded.settings.sound) << c.text.substr(0, 60);
        EXPECT_EQ(loaded.settings.log_dir, c.log_dir) << c.text.substr(0, 60);
        EXPECT_EQ(unreadable_exists(), !c.strict) << c.text.substr(0, 60);
    }
    // The copy of such a file keeps the deep member.
    std::string const text = R"({"log_dir": )" + deep + R"(, "sound": false, "token": "T"})";
    load(text);
    auto expected = nlohmann::json::parse(text);
    expected.erase("token");
    EXPECT_EQ(nlohmann::json::parse(read_text(settings_unreadable_path(path))), expected);
    // And a number past a double's range, as it was written.
    load(R"({"log_dir": -1e400, "sound": false})");
    EXPECT_EQ(read_text(settings_unreadable_path(path)), "{\n  \"log_dir\": -1e400,\n  \"sound\": false\n}");
}

TEST_F(SettingsFile, TheUnreadableCopyKeepsNoSecrets)
{
    std::filesystem::create_directories(path.parent_path());
    auto const loaded = load(R"({"osc_port": "9000", "token": "T", "token_dpapi": "AAAA", "pending_oauth": {"id": "x"}, "zzz": 1, "sound": false})");
    EXPECT_FALSE(loaded.settings.token) << "the wrapped token did not open";
    EXPECT_EQ(loaded.token, TokenLoad::Unreadable);
    auto const copy = read_text(settings_unreadable_path(path));
    EXPECT_EQ(copy, "{\n  \"osc_port\": \"9000\",\n  \"sound\": false,\n  \"zzz\": 1\n}");
    EXPECT_EQ(mode_of(settings_unreadable_path(path)), 0600u);
}

// Every file that falls back keeps its copy; parts of a text that name a secret are left
// out of it, escapes and a missing quote included.
TEST_F(SettingsFile, TextThatIsNotAnObjectIsCopiedWithoutItsSecrets)
{
    std::filesystem::create_directories(path.parent_path());
    struct Case {
        char const* text;
        char const* copy;
    };
    Case const cases[] = {
        { "null", "null" },
        { "{\"sound\": false} x", "{\"sound\": false} x" },
        { "{\"token\": \"T\", \"sound\": false} x", "{, \"sound\": false} x" },
        { "{\"tok\\u0065n\": \"T\"} x", "{} x" },
        { "{\n  \"lang\": \"en\",\n  \"token_dpapi\": \"AQAA\"\n  \"sound\": false\n", "{\n  \"lang\": \"en\",\n\n  \"sound\": false\n" },
        // A quote missing: the rest is one part, and it names a token.
        { "{\"lang: \"en\", \"token\": \"secret\", \"sound\": false}", "{" },
        { "{\"pending_oauth\": {\"verifier\": \"v\", \"id\": \"x\"}, \"hourly\": false", "{{, \"id\": \"x\"}, \"hourly\": false" },
        { "{\"sound\": false, \"log_dir\": \"\\ud800\", \"token\": \"T\"", "{\"sound\": false, \"log_dir\": \"\\ud800\"," },
    };
    for (auto const& c : cases) {
        std::filesystem::remove(settings_unreadable_path(path));
        auto const loaded = load(c.text);
        EXPECT_EQ(loaded.settings, default_settings()) << c.text;
        EXPECT_EQ(loaded.token, TokenLoad::NoToken) << c.text;
        ASSERT_TRUE(unreadable_exists()) << c.text;
        EXPECT_EQ(read_text(settings_unreadable_path(path)), c.copy) << c.text;
    }
}

// A surrogate escape without its other half is no valid text: the file counts as damaged
// and keeps its copy, but the escape reads as U+FFFD, so one in a member the record skips
// costs no other setting.
TEST_F(SettingsFile, ALoneSurrogateEscapeCostsNoOtherSetting)
{
    std::filesystem::create_directories(path.parent_path());
    struct Case {
        char const* text;
        std::optional<std::string> log_dir;
    };
    Case const cases[] = {
        { R"({"from_later": "\ud800", "sound": false, "log_dir": "/l", "token": "T"})", "/l" },
        { R"({"from_later": "a\udc00b\ud800\u0041", "sound": false, "log_dir": "/l"})", "/l" },
        { R"({"from_later": ["\ud83d"], "sound": false, "log_dir": "/l"})", "/l" },
        // In a member the record reads: that member keeps only what its rules accept.
        { R"({"log_dir": "/l\ud800", "sound": false})", "/l\xEF\xBF\xBD" },
    };
    for (auto const& c : cases) {
        std::filesystem::remove(settings_unreadable_path(path));
        auto const loaded = load(c.text);
        EXPECT_FALSE(loaded.settings.sound) << c.text;
        EXPECT_EQ(loaded.settings.log_dir, c.log_dir) << c.text;
        ASSERT_TRUE(unreadable_exists()) << c.text;
        auto const copy = read_text(settings_unreadable_path(path));
        EXPECT_EQ(copy.find("\"token\""), std::string::npos) << copy;
        EXPECT_NE(copy.find("\"sound\": false"), std::string::npos) << copy;
    }
}

TEST_F(SettingsFile, APlainTokenIsRewrappedAtStartUp)
{
    std::filesystem::create_directories(path.parent_path());
    auto const loaded = load(R"({"token": "device-token", "sound": false})");
    EXPECT_EQ(loaded.token, TokenLoad::Rewrapped);
    EXPECT_EQ(token_load_label(loaded.token), "平文だったので DPAPI で包んで書き直しました");
    EXPECT_EQ(loaded.settings.token, "device-token");
    auto const written = file_json();
    EXPECT_FALSE(written.contains("token"));
    ASSERT_TRUE(written.contains("token_dpapi"));
    EXPECT_EQ(read_text(path).find("device-token"), std::string::npos);
    EXPECT_EQ(mode_of(path), 0600u);

    auto p = protector();
    auto const again = read_settings_file(path, *p);
    EXPECT_EQ(again.token, TokenLoad::Unwrapped);
    EXPECT_EQ(again.settings.token, "device-token");
    EXPECT_FALSE(again.settings.token_dpapi) << "the stored form is gone after loading";

    for (auto const& [machine, uid] : { std::pair { "other-machine-id", 1000u }, std::pair { "machine-id", 1001u } }) {
        auto other = protector(machine, uid);
        auto const copied = read_settings_file(path, *other);
        EXPECT_EQ(copied.token, TokenLoad::Unreadable) << machine << " " << uid;
        EXPECT_FALSE(copied.settings.token);
        EXPECT_EQ(token_load_label(copied.token), "DPAPI で開けません（ほかの利用者・PC から写した設定ファイル？）。ログアウトの扱いにしました");
    }
}

TEST_F(SettingsFile, ATokenThatCannotBeWrappedNeverReachesTheDisk)
{
    std::filesystem::create_directories(path.parent_path());
    set_diag_log_path(dir / "log" / "dual-recording.log");
    write_text(path, R"({"token": "device-token"})");
    RefusingProtector refusing;
    auto const loaded = read_settings_file(path, refusing);
    EXPECT_EQ(loaded.token, TokenLoad::KeptPlain);
    EXPECT_EQ(token_load_label(loaded.token), "平文だったが DPAPI で包めないので、この実行のあいだだけ覚えておき、ファイルには残しません");
    EXPECT_EQ(loaded.settings.token, "device-token") << "kept in memory for this run";
    auto const written = file_json();
    EXPECT_FALSE(written.contains("token"));
    EXPECT_FALSE(written.contains("token_dpapi"));
    auto const log = read_text(dir / "log" / "dual-recording.log");
    EXPECT_NE(log.find("[settings] 端末のトークンを DPAPI で包めませんでした"), std::string::npos) << log;
    EXPECT_NE(log.find("CryptProtectData に失敗しました: "), std::string::npos) << log;
    EXPECT_NE(log.find("(0x8007000D)"), std::string::npos) << log;
    EXPECT_EQ(log.find("device-token"), std::string::npos) << "the token itself is never logged";
}

// A rewrite that fails leaves the file as it was, the plain token in it, and says so.
TEST_F(SettingsFile, APlainTokenWhoseRewriteFailsIsSaidToStayPlain)
{
    std::filesystem::create_directories(path.parent_path());
    write_text(path, R"({"token": "device-token"})");
    // The temporary file cannot be made: a folder holds its name.
    std::filesystem::create_directories(settings_temp_path(path) / "taken");
    auto p = protector();
    auto const loaded = read_settings_file(path, *p);
    EXPECT_EQ(loaded.token, TokenLoad::NotRewritten);
    EXPECT_EQ(token_load_label(loaded.token), "平文のまま（設定ファイルを書き直せませんでした）");
    EXPECT_EQ(loaded.settings.token, "device-token");
    EXPECT_EQ(read_text(path), R"({"token": "device-token"})");
}

TEST_F(SettingsFile, StoredTokenOutcomes)
{
    std::filesystem::create_directories(path.parent_path());
    auto p = protector();
    auto const wrapped = MUST(wrap_device_token("real", *p));
    struct Case {
        std::string text;
        TokenLoad outcome;
        std::optional<std::string> token;
    };
    Case const cases[] = {
        { R"({"token_dpapi": ""})", TokenLoad::Unreadable, std::nullopt },
        { R"({"token_dpapi": "not base64!"})", TokenLoad::Unreadable, std::nullopt },
        { R"({"token_dpapi": "AAAA", "token": "plain"})", TokenLoad::Unreadable, std::nullopt },
        { R"({"token_dpapi": " )" + wrapped + R"(\n", "token": "plain"})", TokenLoad::Unwrapped, "real" },
        { R"({"sound": true})", TokenLoad::NoToken, std::nullopt },
    };
    for (auto const& c : cases) {
        auto const loaded = load(c.text);
        EXPECT_EQ(loaded.token, c.outcome) << c.text;
        EXPECT_EQ(loaded.settings.token, c.token) << c.text;
    }
}

TEST_F(SettingsFile, UnwrapErrors)
{
    auto p = protector();
    struct Case {
        std::string stored;
        char const* error_start;
    };
    Case const cases[] = {
        { "", "空です" },
        { " \n", "空です" },
        { "Zg=", "base64 として読めません" },
        { "Zh==", "base64 として読めません" },
        { "AAAA", "CryptUnprotectData に失敗しました: " },
    };
    for (auto const& c : cases) {
        auto token = unwrap_device_token(c.stored, *p);
        ASSERT_FALSE(token) << c.stored;
        EXPECT_TRUE(token.error().full_text().starts_with(c.error_start)) << c.stored << " -> " << token.error().full_text();
    }
    auto const not_text = base64::encode(MUST(p->protect(std::vector<std::uint8_t> { 0xff, 0xfe }, std::span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(device_token_entropy.data()), device_token_entropy.size()))));
    auto token = unwrap_device_token(not_text, *p);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().full_text(), "開いた中身が文字列ではありません");
}

TEST_F(SettingsFile, OneTimeRepairsOfAnOldFile)
{
    std::filesystem::create_directories(path.parent_path());
    std::string const old = R"({"after_first_clip": "soften", "vr_panel_toggle": "right.stick.double", "vr_hand_notify_button": " right.none.double", "vr_phone": true, "vr_popup_front": false, "record_start": "camera_open"})";
    auto const loaded = load(old);
    auto const& s = loaded.settings;
    EXPECT_EQ(s.after_first_clip, "same");
    EXPECT_EQ(s.vr_panel_toggle, "right.tilt.up");
    EXPECT_EQ(s.vr_hand_notify_button, "right.tilt.down");
    EXPECT_FALSE(s.vr_phone);
    EXPECT_TRUE(s.vr_popup_front);
    EXPECT_EQ(s.record_start, "shutter");
    EXPECT_EQ(s.record_on_open, false);
    EXPECT_TRUE(s.vr_phone_off_done && s.vr_popup_front_default_both && s.after_first_default_same && s.vr_buttons_tilt_done
        && s.record_start_default_shutter);
    EXPECT_EQ(read_text(path), old) << "the file changes only with the next write";

    // With the flags already set, the same values stay.
    auto const current = load(R"({"after_first_clip": "soften", "after_first_default_same": true, "vr_phone": true, "vr_phone_off_done": true})");
    EXPECT_EQ(current.settings.after_first_clip, "soften");
    EXPECT_TRUE(current.settings.vr_phone);
}

TEST_F(SettingsFile, RecordStartAndNotificationPlaceAtLoad)
{
    std::filesystem::create_directories(path.parent_path());
    struct Case {
        char const* text;
        char const* record_start;
        bool record_on_open;
    };
    Case const cases[] = {
        { R"({"record_start_default_shutter": true, "record_on_open": null, "record_start": "camera_open"})", "camera_open", true },
        { R"({"record_start_default_shutter": true, "record_on_open": false, "record_start": "camera_open"})", "shutter", false },
        { R"({"record_on_open": null, "record_start": "camera_open"})", "shutter", false },
    };
    for (auto const& c : cases) {
        auto const loaded = load(c.text);
        EXPECT_EQ(loaded.settings.record_start, c.record_start) << c.text;
        EXPECT_EQ(loaded.settings.record_on_open, c.record_on_open) << c.text;
    }
    EXPECT_EQ(load(R"({"vr_wrist_place": "arm"})").settings.vr_wrist_place, "palm");
    EXPECT_EQ(load(R"({"vr_wrist_place": "arm", "vr_notify_place_chosen": true})").settings.vr_wrist_place, "arm");
    auto const wrist = load(R"({"vr_wrist_place": "wrist"})").settings;
    EXPECT_EQ(wrist.vr_wrist_place, "wrist");
    EXPECT_TRUE(wrist.vr_notify_place_chosen);
}

TEST_F(SettingsFile, WrittenLayout)
{
    auto s = default_settings();
    s.vr_panel_slots.right = PanelSlot { 1, 2, 3, 4, 5, 6, 7 };
    s.record_on_open = std::nullopt;
    s.capture_hotkey = "Ctrl+Alt+撮";
    auto p = protector();
    auto const wrapped = write_settings_file(s, path, *p);
    ASSERT_TRUE(wrapped) << wrapped.error().full_text();
    EXPECT_FALSE(*wrapped) << "no token, nothing wrapped";
    auto const text = read_text(path);
    EXPECT_EQ(text.back(), '}') << "no line break after the final brace";
    EXPECT_TRUE(text.starts_with("{\n  \"after_first_clip\": \"same\",\n  \"after_first_default_same\": true,\n"));
    EXPECT_NE(text.find("\"capture_hotkey\": \"Ctrl+Alt+撮\""), std::string::npos) << "non-ASCII is not escaped";
    EXPECT_NE(text.find("  \"vr_panel_slots\": {\n    \"fixed\": null,\n    \"head\": null,\n    \"left\": null,\n    \"right\": {\n"
                        "      \"pitch\": 5,\n      \"roll\": 6,\n      \"width\": 7,\n      \"x\": 1,\n      \"y\": 2,\n      \"yaw\": 4,\n      \"z\": 3\n    }\n  },\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("  \"record_on_open\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("  \"region_offset_min\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("  \"vr_popup_place\": null,\n"), std::string::npos);
    EXPECT_EQ(text.find("pending_oauth"), std::string::npos);
    EXPECT_EQ(text.find("token"), std::string::npos);

    std::vector<std::string> names;
    auto const written = file_json();
    for (auto const& [name, value] : written.items())
        names.push_back(name);
    EXPECT_EQ(names.size(), 62u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(std::filesystem::exists(settings_temp_path(path)));
}

TEST_F(SettingsFile, AMemberTheRecordDoesNotHaveIsGoneAfterTheNextWrite)
{
    std::filesystem::create_directories(path.parent_path());
    auto const loaded = load(R"({"from_a_later_version": [1, 2], "sound": false})");
    EXPECT_FALSE(loaded.settings.sound);
    auto p = protector();
    ASSERT_TRUE(write_settings_file(loaded.settings, path, *p));
    EXPECT_FALSE(file_json().contains("from_a_later_version"));
    EXPECT_EQ(read_settings_file(path, *p).settings, loaded.settings);
}

TEST_F(SettingsFile, AFailedWriteLeavesTheOldFile)
{
    std::filesystem::create_directories(path.parent_path());
    write_text(path, R"({"sound": false})");
    std::filesystem::create_directories(settings_temp_path(path) / "blocker"); // the sibling cannot be created
    auto p = protector();
    auto const written = write_settings_file(default_settings(), path, *p);
    EXPECT_FALSE(written);
    EXPECT_EQ(read_text(path), R"({"sound": false})");

    write_text(dir / "plain-file", "x");
    EXPECT_FALSE(write_settings_file(default_settings(), dir / "plain-file" / "settings.json", *p)) << "the folder cannot be made";
}

TEST(SettingsErrors, HresultMapping)
{
    struct Case {
        std::uint32_t code;
        std::uint32_t hresult;
    };
    Case const cases[] = { { 0, 0 }, { 5, 0x80070005 }, { 0x1234ABCD, 0x8007ABCD }, { 0x8009000B, 0x8009000B } };
    for (auto const& c : cases)
        EXPECT_EQ(hresult_from_code(c.code), c.hresult) << c.code;
    EXPECT_EQ(system_error_text(13, "The data is invalid."), "The data is invalid. (0x8007000D)");
    EXPECT_EQ(system_error_text(13, ""), "0x8007000D");
}

TEST_F(SettingsFile, TheStoredLoginKeepsItsVerifierWrapped)
{
    std::filesystem::create_directories(path.parent_path());
    std::string const verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    std::string const plain = R"({"pending_oauth": {"id": "L1", "verifier": ")" + verifier
        + R"(", "provider": "discord", "return_mode": "loopback", "until": 5, "invite": null, "entry": "login", "switch": false, "auth_url": "https://a.example/", "port": null}})";

    // A file of an older build holds the verifier in clear: it is rewritten wrapped at once.
    auto const loaded = load(plain);
    ASSERT_TRUE(loaded.settings.pending_oauth);
    EXPECT_EQ(loaded.settings.pending_oauth->verifier, verifier);
    EXPECT_EQ(read_text(path).find(verifier), std::string::npos) << read_text(path);
    auto const stored = file_json()["pending_oauth"]["verifier"].get<std::string>();
    EXPECT_TRUE(stored.starts_with(wrapped_verifier_prefix)) << stored;

    auto p = protector();
    auto const again = read_settings_file(path, *p);
    ASSERT_TRUE(again.settings.pending_oauth);
    EXPECT_EQ(again.settings.pending_oauth->verifier, verifier);

    // Another user or machine cannot open it: the login cannot be finished and is dropped,
    // the rest of the file stays.
    auto other = protector("other-machine-id");
    auto const copied = read_settings_file(path, *other);
    EXPECT_FALSE(copied.settings.pending_oauth);

    // When wrapping fails, the login stays out of the file (and in memory with the caller).
    set_diag_log_path(dir / "log" / "dual-recording.log");
    RefusingProtector refusing;
    ASSERT_TRUE(write_settings_file(again.settings, path, refusing));
    EXPECT_FALSE(file_json().contains("pending_oauth"));
    auto const log = read_text(dir / "log" / "dual-recording.log");
    EXPECT_NE(log.find("[settings] ログイン途中の検証用の値を DPAPI で包めませんでした"), std::string::npos) << log;
    EXPECT_EQ(log.find(verifier), std::string::npos);
}

// The file's server address is held to the rules of the address the offline page sets: a
// good one is kept in its canonical form; a bad one gives way to the built-in address only
// while no device token is held, which would otherwise travel to that other service.
TEST(ServerUrlHold, TheFilesAddressIsHeldToTheSettingsRules)
{
    set_current_lang(Lang::En);
    std::string const clear = "Your login key is not sent over an unencrypted connection (please set an https server)";
    struct Case {
        char const* written;
        bool token;
        std::string_view kept;
        std::optional<std::string_view> refused;
        char const* line;
    };
    Case const cases[] = {
        { " HTTPS://Service.Test/app/ ", true, "https://service.test/app", std::nullopt, nullptr },
        { "http://[0:0::1]:18421/", true, "http://[::1]:18421", std::nullopt, nullptr },
        { "http://0.0.0.0:8080\\@127.0.0.1/", true, "http://0.0.0.0:8080\\@127.0.0.1/", clear,
            "[settings] 設定ファイルの接続先（server_url）は使えません: Your login key is not sent over an unencrypted connection (please set an "
            "https server)。端末のトークンはどこにも送らず、窓は同梱の画面（offline.html）にします" },
        { "http://0.0.0.0:8080\\@127.0.0.1/", false, default_server_url, clear,
            "[settings] 設定ファイルの接続先（server_url）は使えないので、既定の接続先にしました: Your login key is not sent over an unencrypted "
            "connection (please set an https server)" },
        { "ftp://service.test", true, "ftp://service.test", "Please use a server URL that starts with http:// or https://", nullptr },
        { "https://user:secret@service.test/", false, default_server_url, "The server URL is not valid", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.written);
        auto settings = default_settings();
        settings.server_url = c.written;
        if (c.token)
            settings.token = "device-token";
        auto const hold = hold_server_url(settings);
        EXPECT_EQ(settings.server_url, c.kept);
        EXPECT_EQ(hold.refused, c.refused);
        EXPECT_EQ(hold.defaulted, c.refused && !c.token);
        EXPECT_EQ(settings.token.has_value(), c.token) << "the token stays as it was";
        EXPECT_EQ(server_url_hold_line(hold).has_value(), c.refused.has_value());
        if (c.line) {
            EXPECT_EQ(server_url_hold_line(hold), c.line);
        }
    }
}
