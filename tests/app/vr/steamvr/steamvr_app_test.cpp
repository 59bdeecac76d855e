// SPDX-License-Identifier: MIT
#include "app/vr/steamvr/steamvr_app.h"

#include "core/json_strict.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace velmarin;
using namespace velmarin::vr;
using velmarin::testing::LogCapture;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Checks how the SteamVR resource files are placed in a target folder, patched for the spatial
// panel, and then handed to the runtime. `register_steamvr_app` takes the first folder that has a
// manifest, writes the manifest, then these JSON files in this order, then the thumbnail, and
// returns the resulting paths or an error. `register_with_steamvr` takes that result and makes the
// runtime calls through replaceable functions, so the tests need no SteamVR. Most tests build
// throwaway folders with `Folders`, run the placement and read the written files back, either byte
// for byte or through the JSON path helpers below.
constexpr std::array<char const*, 5> json_files = {
    "actions.json",
    "bindings_oculus_touch.json",
    "bindings_knuckles.json",
    "bindings_vive_controller.json",
    "bindings_generic.json",
};

// A resource folder and the "vr" folder the files go to.
struct Folders {
    TempDir resources;
    TempDir data;
    // Not created by the fixture, so tests can check whether the code under test made it, or put a
    // file or folder in its way first.
    fs::path target() const { return data / "vr"; }

    // A complete resource folder: every JSON file holds `json` unless given in `files`.
    void fill(std::string_view json = "{}", std::vector<std::pair<std::string, std::string>> const& files = {})
    {
        // The placeholder is what gets replaced by the executable's path. `files` is written last,
        // so its entries win over these defaults.
        write_text(resources / "velmarin.vrmanifest", R"~({"binary_path_linux": "__BINARY_PATH__"})~");
        for (char const* name : json_files)
            write_text(resources / name, json);
        // The first byte is not valid UTF-8 on its own, so the picture only arrives intact if it
        // is copied as bytes and not checked as text.
        write_text(resources / "velmarin-thumb.png", "\x89PNG picture");
        for (auto const& [name, text] : files)
            write_text(resources / name, text);
    }

    // Can be called repeatedly on the same folders; later runs write over the results of earlier
    // ones.
    Result<SteamVrFiles> run(bool spatial = true, fs::path exe = "/opt/velmarin/velmarin")
    {
        fs::path const dirs[] = { resources.path() };
        return register_steamvr_app(dirs, target(), SteamVrFileInputs { spatial, std::move(exe) });
    }
};

// One step into a JSON value: a member's name or an array index.
struct Step {
    // The constructors are implicit so that a path can mix names and indexes in one braced list,
    // as in { "actions", 1, "type" }.
    Step(char const* name)
        : name(name)
    {
    }
    Step(std::string const& name)
        : name(name)
    {
    }
    // Needed for a literal 0, which would otherwise convert equally well to a null `char const*`
    // and to `std::size_t` and make the call ambiguous.
    Step(int index)
        : index(static_cast<std::size_t>(index))
    {
    }
    Step(std::size_t index)
        : index(index)
    {
    }
    // Set for a member step and empty for an index step; `at` decides by this. It is a view, so
    // the string behind it has to outlive the step, which holds for paths written directly in a
    // call.
    std::optional<std::string_view> name;
    std::size_t index { 0 };
};

// The value at a path of member names and array indexes.
JsonValue const* at(JsonValue const& root, std::initializer_list<Step> path)
{
    JsonValue const* value = &root;
    for (auto const& step : path) {
        // Takes the last member when a name occurs twice, the same choice the written files show
        // for duplicates.
        if (step.name)
            value = value->find_last(*step.name);
        else if (step.index < value->items().size())
            value = &value->items()[step.index];
        else
            value = nullptr;
        if (!value)
            return nullptr;
    }
    return value;
}

// Returns a copy, so it can be used on a temporary `parsed(...)`. The "<missing>" marker makes an
// absent value show up in the comparison's failure message instead of crashing the test.
std::string text_at(JsonValue const& root, std::initializer_list<Step> path)
{
    JsonValue const* value = at(root, path);
    return value ? value->text() : "<missing>";
}

JsonValue parsed(fs::path const& file)
{
    auto value = parse_json_strict(read_text(file));
    // An ASSERT can't be used in a function that returns a value, so a parse failure is recorded
    // here and the caller goes on with a default value.
    EXPECT_TRUE(value) << file;
    return value ? *value : JsonValue();
}

// The sources of a written bindings file as "path mode input>output" lines.
std::vector<std::string> sources_of(fs::path const& file)
{
    std::vector<std::string> out;
    auto root = parsed(file);
    JsonValue const* sources = at(root, { "bindings", "/actions/velmarin", "sources" });
    if (!sources)
        return out;
    for (auto const& source : sources->items()) {
        for (auto const& input : source.find("inputs")->members())
            out.push_back(text_at(source, { "path" }) + " " + (source.find("mode") ? source.find("mode")->text() : "-") + " " + input.name + ">"
                + text_at(input.value, { "output" }));
    }
    return out;
}

// Finds temporary files that a failed write or copy left behind. It looks only at the folder
// itself, which has to exist, since the iterator throws otherwise.
std::vector<std::string> leftovers(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp")
            names.push_back(entry.path().filename().string());
    }
    return names;
}

// Covers the cases of the action patch in one input: a text to be replaced ("old"), one to be kept
// (capture), a localisation entry that is not an object (7), a scroll action that already exists
// with another type, and a haptic output before which new actions go.
constexpr char const* actions_in
    = R"~({"localization":[{"language_tag":"ja_JP","/actions/velmarin/in/capture":"撮る","/actions/velmarin/in/panel_right":"old"},)~"
      R"~({"language_tag":"en_US"},7],"n":-3,"actions":[{"name":"/actions/velmarin/in/capture","type":"boolean"},)~"
      R"~({"name":"/actions/velmarin/in/panel_scroll","type":"vector1"},{"name":"/actions/velmarin/out/haptic","type":"vibration"}]})~";

// Members are sorted by name, indented by two spaces, and no line break follows the last brace.
// The scroll action keeps its own type and place and is not added again, yet it still gets its
// localised texts. In the localisation the action paths come before "language_tag" because '/'
// sorts ahead of letters.
constexpr char const* actions_out = R"~({
  "actions": [
    {
      "name": "/actions/velmarin/in/capture",
      "type": "boolean"
    },
    {
      "name": "/actions/velmarin/in/panel_scroll",
      "type": "vector1"
    },
    {
      "name": "/actions/velmarin/in/panel_right",
      "requirement": "optional",
      "type": "boolean"
    },
    {
      "name": "/actions/velmarin/in/panel_a_left",
      "requirement": "optional",
      "type": "boolean"
    },
    {
      "name": "/actions/velmarin/in/panel_b_left",
      "requirement": "optional",
      "type": "boolean"
    },
    {
      "name": "/actions/velmarin/in/panel_a_right",
      "requirement": "optional",
      "type": "boolean"
    },
    {
      "name": "/actions/velmarin/in/panel_b_right",
      "requirement": "optional",
      "type": "boolean"
    },
    {
      "name": "/actions/velmarin/in/panel_custom",
      "requirement": "optional",
      "type": "boolean"
    },
    {
      "name": "/actions/velmarin/in/palm_custom",
      "requirement": "optional",
      "type": "boolean"
    },
    {
      "name": "/actions/velmarin/in/hand_notify_custom",
      "requirement": "optional",
      "type": "boolean"
    },
    {
      "name": "/actions/velmarin/out/haptic",
      "type": "vibration"
    }
  ],
  "localization": [
    {
      "/actions/velmarin/in/capture": "撮る",
      "/actions/velmarin/in/hand_notify_custom": "手のひらの通知のオン・オフ（自分で割り当てる）",
      "/actions/velmarin/in/palm_custom": "手のひらのカードを呼び出す（自分で割り当てる）",
      "/actions/velmarin/in/panel_a_left": "ヴェルマの設定で選んだとき（左手の X）",
      "/actions/velmarin/in/panel_a_right": "ヴェルマの設定で選んだとき（右手の A）",
      "/actions/velmarin/in/panel_b_left": "ヴェルマの設定で選んだとき（左手の Y・メニュー）",
      "/actions/velmarin/in/panel_b_right": "ヴェルマの設定で選んだとき（右手の B・メニュー）",
      "/actions/velmarin/in/panel_custom": "パネルの出し入れ（自分で割り当てる）",
      "/actions/velmarin/in/panel_right": "パネルを出す・しまう（右スティック。押し方はヴェルマの設定）",
      "/actions/velmarin/in/panel_scroll": "パネルの中身をスクロール（指している間）",
      "language_tag": "ja_JP"
    },
    {
      "/actions/velmarin/in/hand_notify_custom": "Turn palm alerts on / off (assign it yourself)",
      "/actions/velmarin/in/palm_custom": "Show the palm card (assign it yourself)",
      "/actions/velmarin/in/panel_a_left": "When chosen in Velmarin's settings (left X)",
      "/actions/velmarin/in/panel_a_right": "When chosen in Velmarin's settings (right A)",
      "/actions/velmarin/in/panel_b_left": "When chosen in Velmarin's settings (left Y / menu)",
      "/actions/velmarin/in/panel_b_right": "When chosen in Velmarin's settings (right B / menu)",
      "/actions/velmarin/in/panel_custom": "Show / hide the panel (assign it yourself)",
      "/actions/velmarin/in/panel_right": "Show / hide the panel (right stick; set how to press in Velmarin's settings)",
      "/actions/velmarin/in/panel_scroll": "Scroll the panel (while pointing at it)",
      "language_tag": "en_US"
    },
    7
  ],
  "n": -3
})~";

constexpr char const* knuckles_in
    = R"~({"controller_type":"knuckles","z":1,"name":"n","name":"m","e":[],"o":{},"s":"a\"b\\c\u0001é","f":1.50,"description":"old",)~"
      R"~("bindings":{"/actions/velmarin":{"sources":[{"path":"/user/hand/right/input/thumbstick","mode":"joystick",)~"
      R"~("inputs":{"click":{"output":"/actions/velmarin/in/phone_right"},"touch":{"output":"/actions/velmarin/in/other"}}}]}}})~";

// Of the duplicate "name" the last value stays, 1.50 becomes 1.5, the control character is escaped
// again and é is written as it is. The phone click is redirected to the panel, while the other
// input of the same source stays. The scroll takes its path and mode from that source, and the
// four buttons follow after it.
constexpr char const* knuckles_out = R"~({
  "bindings": {
    "/actions/velmarin": {
      "sources": [
        {
          "inputs": {
            "click": {
              "output": "/actions/velmarin/in/panel_right"
            },
            "touch": {
              "output": "/actions/velmarin/in/other"
            }
          },
          "mode": "joystick",
          "path": "/user/hand/right/input/thumbstick"
        },
        {
          "inputs": {
            "position": {
              "output": "/actions/velmarin/in/panel_scroll"
            }
          },
          "mode": "joystick",
          "path": "/user/hand/right/input/thumbstick"
        },
        {
          "inputs": {
            "click": {
              "output": "/actions/velmarin/in/panel_a_left"
            }
          },
          "mode": "button",
          "path": "/user/hand/left/input/a"
        },
        {
          "inputs": {
            "click": {
              "output": "/actions/velmarin/in/panel_b_left"
            }
          },
          "mode": "button",
          "path": "/user/hand/left/input/b"
        },
        {
          "inputs": {
            "click": {
              "output": "/actions/velmarin/in/panel_a_right"
            }
          },
          "mode": "button",
          "path": "/user/hand/right/input/a"
        },
        {
          "inputs": {
            "click": {
              "output": "/actions/velmarin/in/panel_b_right"
            }
          },
          "mode": "button",
          "path": "/user/hand/right/input/b"
        }
      ]
    }
  },
  "controller_type": "knuckles",
  "description": "Velmarin pointer, press (trigger), grab (grip or trigger), capture shortcut (hold the left stick), panel (hold the right stick tilted away from you by default, or another button chosen in Velmarin's settings; tilt it to scroll while pointing at the panel), phone (double press the left stick) and haptics",
  "e": [],
  "f": 1.5,
  "name": "m",
  "o": {},
  "s": "a\"b\\c\u0001é",
  "z": 1
})~";

}

TEST(SteamVrApp, PatchedFilesAreWrittenSortedInTheirExactForm)
{
    Folders folders;
    folders.fill("{}", { { "actions.json", actions_in }, { "bindings_knuckles.json", knuckles_in } });
    auto files = folders.run();
    ASSERT_TRUE(files) << files.error().full_text();
    // The returned paths point into the target folder, not at the resources, because the placed
    // copies are what the runtime is later given.
    EXPECT_EQ(*files, (SteamVrFiles { folders.target() / "velmarin.vrmanifest", folders.target() / "actions.json", folders.target() / "velmarin-thumb.png" }));
    EXPECT_EQ(read_text(folders.target() / "actions.json"), actions_out);
    EXPECT_EQ(read_text(folders.target() / "bindings_knuckles.json"), knuckles_out);
    EXPECT_EQ(read_text(folders.target() / "velmarin-thumb.png"), "\x89PNG picture");
}

TEST(SteamVrApp, TheManifestGetsTheExecutableAsAJsonStringAndNothingElseChanges)
{
    Folders folders;
    folders.fill();
    // Not valid JSON because of the bare placeholder, so it shows that the replacement works on
    // the text. Only a string that consists of the placeholder alone is replaced; the bare word
    // and the one with an x in front stay, and so does the spacing.
    std::string const manifest = "{ \"a\": \"__BINARY_PATH__\",\n  \"b\": [\"__BINARY_PATH__\", __BINARY_PATH__, \"x__BINARY_PATH__\"] }";
    write_text(folders.resources / "velmarin.vrmanifest", manifest);
    // The quote and the backslash in the path have to be escaped, or the manifest would no longer
    // parse.
    ASSERT_TRUE(folders.run(true, "/opt/a\"b\\c/velmarin"));
    EXPECT_EQ(read_text(folders.target() / "velmarin.vrmanifest"),
        "{ \"a\": \"/opt/a\\\"b\\\\c/velmarin\",\n  \"b\": [\"/opt/a\\\"b\\\\c/velmarin\", __BINARY_PATH__, \"x__BINARY_PATH__\"] }");
}

TEST(SteamVrApp, FilesThePatchesLeaveAreWrittenBackByteForByte)
{
    // Text that the strict parser refuses is not an error: the file is placed unchanged and the
    // run succeeds, so a file with comments still reaches the runtime. With the spatial panel off,
    // even patchable JSON stays as it is.
    struct Case {
        char const* what;
        bool spatial;
        std::string text;
    };
    Case const cases[] = {
        { "spatial panel off", false, knuckles_in },
        { "a comment", true, "{\n  // phone\n  \"controller_type\": \"knuckles\"\n}\n" },
        { "a trailing comma", true, "{ \"actions\": [], }" },
        { "not JSON at all", true, "bindings, but not JSON" },
        { "two documents", true, "{} {}" },
    };
    for (auto const& c : cases) {
        Folders folders;
        folders.fill(c.text);
        ASSERT_TRUE(folders.run(c.spatial)) << c.what;
        for (char const* name : json_files)
            EXPECT_EQ(read_text(folders.target() / name), c.text) << c.what << ": " << name;
        // The manifest is filled in either way, since its placeholder does not depend on the
        // spatial panel or on whether the JSON files parse.
        EXPECT_EQ(read_text(folders.target() / "velmarin.vrmanifest"), R"~({"binary_path_linux": "/opt/velmarin/velmarin"})~")
            << c.what;
    }
}

TEST(SteamVrApp, TheActionManifestPatchAddsWhatIsMissingAndLocalisesEveryEntry)
{
    Folders folders;
    // The palm action exists already with an unusual type, so the patch has to recognise it by
    // name alone. The language tags test the match: two that are known, two that are near misses
    // of ja_JP, one that is not a text, and one that is absent.
    folders.fill("{}",
        { { "actions.json",
            R"~({"actions":[{"name":"/actions/velmarin/in/capture"},{"name":"/actions/velmarin/in/palm_custom","type":"vector1"}],)~"
            R"~("localization":[{"language_tag":"ja"},{"language_tag":"ko_KR"},{"language_tag":"zh_TW"},{"language_tag":"JA_JP"},{"language_tag":5},{}]})~" } });
    ASSERT_TRUE(folders.run());
    auto root = parsed(folders.target() / "actions.json");

    std::vector<std::string> names;
    for (auto const& action : at(root, { "actions" })->items())
        names.push_back(text_at(action, { "name" }));
    EXPECT_EQ(names,
        (std::vector<std::string> { "/actions/velmarin/in/capture", "/actions/velmarin/in/palm_custom", "/actions/velmarin/in/panel_right",
            "/actions/velmarin/in/panel_scroll", "/actions/velmarin/in/panel_a_left", "/actions/velmarin/in/panel_b_left",
            "/actions/velmarin/in/panel_a_right", "/actions/velmarin/in/panel_b_right", "/actions/velmarin/in/panel_custom",
            "/actions/velmarin/in/hand_notify_custom" }))
        << "without the haptic output the actions go at the end";
    EXPECT_EQ(text_at(root, { "actions", 1, "type" }), "vector1") << "an existing definition stays";
    // Two actions were there before, so the added scroll is at index 3; new scroll actions are
    // two-dimensional.
    EXPECT_EQ(text_at(root, { "actions", 3, "type" }), "vector2");

    std::string const key = "/actions/velmarin/in/panel_right";
    // One text per localisation entry, in the order of the input. Tags are matched whole and with
    // their case, so "ja" and "JA_JP" fall back to English just like the number and the missing
    // tag.
    std::string const texts[] = {
        "Show / hide the panel (right stick; set how to press in Velmarin's settings)",
        "패널 표시·닫기(오른쪽 스틱. 누르는 방법은 Velmarin 설정)",
        "顯示／收起面板（右搖桿。按法在 Velmarin 的設定）",
        "Show / hide the panel (right stick; set how to press in Velmarin's settings)",
        "Show / hide the panel (right stick; set how to press in Velmarin's settings)",
        "Show / hide the panel (right stick; set how to press in Velmarin's settings)",
    };
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(text_at(root, { "localization", i, key }), texts[i]) << "entry " << i;
}

TEST(SteamVrApp, TheLocalisationIsPatchedWithoutAnActionList)
{
    Folders folders;
    // An "actions" member that is an object can't take new entries, so it stays as it is; the
    // localisation must not depend on it.
    folders.fill("{}", { { "actions.json", R"~({"actions":{"x":1},"localization":[{"language_tag":"ja_JP"}]})~" } });
    ASSERT_TRUE(folders.run());
    auto root = parsed(folders.target() / "actions.json");
    EXPECT_EQ(at(root, { "actions" })->members().size(), 1u);
    EXPECT_EQ(text_at(root, { "localization", 0, "/actions/velmarin/in/hand_notify_custom" }), "手のひらの通知のオン・オフ（自分で割り当てる）");
}

TEST(SteamVrApp, TheBindingPatchFollowsTheControllerType)
{
    std::string const phone_stick = R"~({"path":"/user/hand/right/input/joystick","mode":"joystick","inputs":{"click":{"output":"/actions/velmarin/in/phone_right"}}})~";
    // Both inputs open the phone, but the expected sources show only the click: it becomes the
    // panel's, while the "north" input is dropped rather than turned into a second panel binding.
    std::string const phone_pad = R"~({"path":"/user/hand/right/input/trackpad","mode":"trackpad","inputs":{"north":{"output":"/actions/velmarin/in/phone_right"},"click":{"output":"/actions/velmarin/in/phone_right"}}})~";
    // `type` is inserted as JSON text, quotes included, so that a case can also pass a number.
    auto bindings = [](std::string const& type, std::string const& sources) {
        return R"~({"controller_type":)~" + type + R"~(,"bindings":{"/actions/velmarin":{"sources":[)~" + sources + "]}}}";
    };
    struct Case {
        char const* what;
        std::string text;
        std::vector<std::string> sources;
        // The word the description uses for the thumb control. It follows the controller type and
        // not the bound path: wands say "trackpad" even when their last phone source is a
        // joystick.
        char const* stick_word;
    };
    // New sources are appended after the existing ones, scroll first and then the buttons, left
    // hand before right. The scroll needs a phone source to copy its path from, so without one it
    // is left out, while the buttons depend only on the controller type.
    Case const cases[] = {
        { "touch controller with the phone on the stick", bindings("\"oculus_touch\"", phone_stick),
            { "/user/hand/right/input/joystick joystick click>/actions/velmarin/in/panel_right",
                "/user/hand/right/input/joystick joystick position>/actions/velmarin/in/panel_scroll",
                "/user/hand/left/input/x button click>/actions/velmarin/in/panel_a_left",
                "/user/hand/left/input/y button click>/actions/velmarin/in/panel_b_left",
                "/user/hand/right/input/a button click>/actions/velmarin/in/panel_a_right",
                "/user/hand/right/input/b button click>/actions/velmarin/in/panel_b_right" },
            "stick" },
        { "wands: only the menu buttons, the trackpad's scroll", bindings("\"vive_controller\"", phone_pad),
            { "/user/hand/right/input/trackpad trackpad click>/actions/velmarin/in/panel_right",
                "/user/hand/right/input/trackpad trackpad position>/actions/velmarin/in/panel_scroll",
                "/user/hand/left/input/application_menu button click>/actions/velmarin/in/panel_b_left",
                "/user/hand/right/input/application_menu button click>/actions/velmarin/in/panel_b_right" },
            "trackpad" },
        { "generic: no buttons", bindings("\"generic\"", phone_stick),
            { "/user/hand/right/input/joystick joystick click>/actions/velmarin/in/panel_right",
                "/user/hand/right/input/joystick joystick position>/actions/velmarin/in/panel_scroll" },
            "stick" },
        { "a type that is not a text: no buttons", bindings("7", phone_stick),
            { "/user/hand/right/input/joystick joystick click>/actions/velmarin/in/panel_right",
                "/user/hand/right/input/joystick joystick position>/actions/velmarin/in/panel_scroll" },
            "stick" },
        { "no phone binding: no click change, no scroll, still the buttons",
            bindings("\"knuckles\"", R"~({"path":"/user/hand/right/input/trackpad","inputs":{"click":{"output":"/actions/velmarin/in/capture"}}})~"),
            { "/user/hand/right/input/trackpad - click>/actions/velmarin/in/capture",
                "/user/hand/left/input/a button click>/actions/velmarin/in/panel_a_left",
                "/user/hand/left/input/b button click>/actions/velmarin/in/panel_b_left",
                "/user/hand/right/input/a button click>/actions/velmarin/in/panel_a_right",
                "/user/hand/right/input/b button click>/actions/velmarin/in/panel_b_right" },
            "stick" },
        { "what is bound already is not added again; the last phone source gives the scroll's path",
            bindings("\"vive_controller\"",
                phone_pad + "," + R"~({"path":"/user/hand/right/input/joystick","inputs":{"click":{"output":"/actions/velmarin/in/phone_right"}}},)~"
                    + R"~({"path":"/p","inputs":{"click":{"output":"/actions/velmarin/in/panel_b_left"}}})~"),
            { "/user/hand/right/input/trackpad trackpad click>/actions/velmarin/in/panel_right",
                "/user/hand/right/input/joystick - click>/actions/velmarin/in/panel_right",
                "/p - click>/actions/velmarin/in/panel_b_left",
                "/user/hand/right/input/joystick joystick position>/actions/velmarin/in/panel_scroll",
                "/user/hand/right/input/application_menu button click>/actions/velmarin/in/panel_b_right" },
            "trackpad" },
        { "a scroll bound already is not added again",
            bindings("\"generic\"", phone_stick + "," + R"~({"path":"/q","inputs":{"position":{"output":"/actions/velmarin/in/panel_scroll"}}})~"),
            { "/user/hand/right/input/joystick joystick click>/actions/velmarin/in/panel_right",
                "/q - position>/actions/velmarin/in/panel_scroll" },
            "stick" },
    };
    for (auto const& c : cases) {
        Folders folders;
        // Each case goes into the same file whatever its type, which shows that the patch reads
        // "controller_type" from the content and ignores the file's name.
        folders.fill("{}", { { "bindings_generic.json", c.text } });
        ASSERT_TRUE(folders.run()) << c.what;
        fs::path const written = folders.target() / "bindings_generic.json";
        EXPECT_EQ(sources_of(written), c.sources) << c.what;
        std::string const word = c.stick_word;
        // The sentence has to match in full, so a change to its wording must be repeated here, in
        // `knuckles_out` and in the failure test below.
        EXPECT_EQ(text_at(parsed(written), { "description" }),
            "Velmarin pointer, press (trigger), grab (grip or trigger), capture shortcut (hold the left " + word
                + "), panel (hold the right " + word
                + " tilted away from you by default, or another button chosen in Velmarin's settings; tilt it to scroll while "
                  "pointing at the panel), phone (double press the left "
                + word + ") and haptics")
            << c.what;
    }
}

TEST(SteamVrApp, TheDescriptionIsSetEvenWithoutSources)
{
    Folders folders;
    // "sources" is an object here, so there is no list to add to. It has to stay an object and
    // must not stop the description from being set.
    folders.fill(R"~({"bindings":{"/actions/velmarin":{"sources":{}}}})~");
    ASSERT_TRUE(folders.run());
    auto root = parsed(folders.target() / "bindings_oculus_touch.json");
    EXPECT_EQ(at(root, { "bindings", "/actions/velmarin", "sources" })->kind(), JsonKind::Object);
    EXPECT_TRUE(text_at(root, { "description" }).starts_with("Velmarin pointer, press (trigger)"));
    // A root that is no object is written again as it is parsed.
    write_text(folders.resources / "bindings_generic.json", "[ 1,2 ]");
    ASSERT_TRUE(folders.run());
    EXPECT_EQ(read_text(folders.target() / "bindings_generic.json"), "[\n  1,\n  2\n]");
}

TEST(SteamVrApp, TheFirstFolderWithTheManifestIsTheOnlySource)
{
    Folders first;
    first.fill("\"first\"");
    // This folder keeps its other files, so if the search looked for each file separately, "first"
    // would turn up in the results.
    std::filesystem::remove(first.resources / "velmarin.vrmanifest");
    Folders second;
    second.fill("\"second\"");
    TempDir out;
    // A folder that does not exist is passed over, and so is one without a manifest. The spatial
    // panel is off, which keeps the marker texts exactly as written.
    fs::path const dirs[] = { out / "missing", first.resources.path(), second.resources.path() };
    auto files = register_steamvr_app(dirs, out / "vr", SteamVrFileInputs { false, fs::path("/x") });
    ASSERT_TRUE(files);
    for (char const* name : json_files)
        EXPECT_EQ(read_text(out / "vr" / name), "\"second\"") << name;
    EXPECT_EQ(files->thumbnail_path, out / "vr" / "velmarin-thumb.png");
}

TEST(SteamVrApp, WithoutAManifestNothingIsWrittenAndTheSetUpLogsWhy)
{
    Folders folders;
    folders.fill();
    std::filesystem::remove(folders.resources / "velmarin.vrmanifest");
    for (bool empty_list : { false, true }) {
        fs::path const dirs[] = { folders.resources.path() };
        // A folder without the manifest and an empty list of folders have to end in the same
        // error, before the target folder is created.
        auto files = register_steamvr_app(std::span(dirs, empty_list ? 0 : 1), folders.target(), SteamVrFileInputs { true, fs::path("/x") });
        ASSERT_FALSE(files);
        EXPECT_EQ(files.error().full_text(), "同梱の velmarin.vrmanifest が見つかりません");
        EXPECT_FALSE(fs::exists(folders.target()));

        LogCapture log;
        std::vector<std::string> calls;
        SteamVrRegistrar runtime { [&](std::string const&, bool) { calls.push_back("add"); return 0; },
            [&](std::uint32_t, std::string const&) { calls.push_back("identify"); return 0; },
            [&](std::string const&) { calls.push_back("actions"); return 0; } };
        // The failed result is passed straight on: the registration logs its text, makes no
        // runtime call and returns false.
        EXPECT_FALSE(register_with_steamvr(files, runtime, 42));
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(log.lines(), std::vector<std::string> { "[vr] 同梱ファイルを置けませんでした: 同梱の velmarin.vrmanifest が見つかりません" });
    }
}

TEST(SteamVrApp, AFailureStopsWithTheFileNameAndLeavesNoTornFile)
{
    Folders folders;
    folders.fill("{\"new\": 1}");
    // A folder where the third JSON file should go makes that write fail, with two files before it
    // and two after it in the order of `json_files`.
    fs::create_directories(folders.target() / "bindings_knuckles.json");
    write_text(folders.target() / "bindings_vive_controller.json", "old");
    auto files = folders.run();
    ASSERT_FALSE(files);
    EXPECT_TRUE(files.error().full_text().starts_with("bindings_knuckles.json: ")) << files.error().full_text();
    // This file has no controller type, so it gets the description with "stick" and no added
    // buttons. Its full text shows that it was finished before the failure.
    EXPECT_EQ(read_text(folders.target() / "bindings_oculus_touch.json"), "{\n  \"description\": " + std::string("\"Velmarin pointer, press (trigger), grab (grip or trigger), capture shortcut (hold the left stick), panel (hold "
                                                                                                                 "the right stick tilted away from you by default, or another button chosen in Velmarin's settings; tilt it to "
                                                                                                                 "scroll while pointing at the panel), phone (double press the left stick) and haptics\",\n  \"new\": 1\n}"))
        << "files before the failure are written";
    EXPECT_EQ(read_text(folders.target() / "bindings_vive_controller.json"), "old") << "files after it are not";
    EXPECT_FALSE(fs::exists(folders.target() / "bindings_generic.json"));
    // The thumbnail comes after the JSON files, so a failure among them means it is not copied.
    EXPECT_FALSE(fs::exists(folders.target() / "velmarin-thumb.png"));
    EXPECT_EQ(leftovers(folders.target()), std::vector<std::string> {});

    // An unreadable resource file names itself too.
    Folders unreadable;
    unreadable.fill();
    fs::remove(unreadable.resources / "bindings_generic.json");
    auto missing = unreadable.run();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().full_text().starts_with("bindings_generic.json: ")) << missing.error().full_text();

    Folders not_text;
    // The byte 0xFF can't occur in UTF-8. Unlike text that is merely not JSON, this is an error,
    // and it is found even with the spatial panel off.
    not_text.fill("{}", { { "actions.json", "{\"a\": \"\xff\"}" } });
    auto bad = not_text.run(false);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().full_text().starts_with("actions.json: ")) << bad.error().full_text();
    EXPECT_FALSE(fs::exists(not_text.target() / "actions.json"));
}

TEST(SteamVrApp, FailuresBeforeTheJsonFilesGiveTheirOwnText)
{
    {
        Folders folders;
        folders.fill();
        // A file with the folder's name keeps the folder from being created. The run has to fail
        // without replacing that file.
        write_text(folders.data / "vr", "a file where the folder goes");
        auto files = folders.run();
        ASSERT_FALSE(files);
        EXPECT_EQ(read_text(folders.data / "vr"), "a file where the folder goes");
    }
    {
        Folders folders;
        folders.fill();
        fs::path const dirs[] = { folders.resources.path() };
        // The path input can carry an error instead of a path; its text is handed on unchanged,
        // with no file name in front.
        auto files = register_steamvr_app(dirs, folders.target(), SteamVrFileInputs { true, fail("the program's path is unknown") });
        ASSERT_FALSE(files);
        EXPECT_EQ(files.error().full_text(), "the program's path is unknown");
    }
    {
        Folders folders;
        folders.fill();
        // 0xC3 begins a two-byte UTF-8 character that never ends. By then the target folder
        // exists, but it has to stay empty, because the manifest is placed before the other files.
        write_text(folders.resources / "velmarin.vrmanifest", "\"__BINARY_PATH__\" \xc3");
        auto files = folders.run();
        ASSERT_FALSE(files);
        EXPECT_FALSE(files.error().full_text().starts_with("velmarin.vrmanifest: ")) << files.error().full_text();
        EXPECT_TRUE(fs::is_empty(folders.target()));
    }
}

TEST(SteamVrApp, TheThumbnailIsOptionalAndAFailedCopyPointsAtTheResource)
{
    Folders folders;
    folders.fill();
    // A folder in the thumbnail's place makes only that copy fail. The picture isn't essential, so
    // the run succeeds and returns the path of the original instead.
    fs::create_directories(folders.target() / "velmarin-thumb.png");
    auto files = folders.run();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->thumbnail_path, folders.resources / "velmarin-thumb.png");
    EXPECT_EQ(leftovers(folders.target()), std::vector<std::string> {});

    // Without a picture in the resources there is nothing to fall back on, so the path is empty,
    // and that is no error either.
    fs::remove(folders.resources / "velmarin-thumb.png");
    files = folders.run();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->thumbnail_path, std::nullopt);
}

TEST(SteamVrApp, TheShippedFilesRegisterThePanelForEveryController)
{
    TempDir out;
    // Uses the real resource files from a path set at build time, so an edit to them that breaks
    // the patches fails here and not first in a headset.
    fs::path const dirs[] = { VELMARIN_VR_RESOURCES };
    auto files = register_steamvr_app(dirs, out / "vr", SteamVrFileInputs { true, fs::path("/usr/lib/velmarin/velmarin") });
    ASSERT_TRUE(files) << files.error().full_text();
    ASSERT_TRUE(files->thumbnail_path);

    auto manifest = parsed(files->manifest_path);
    EXPECT_EQ(text_at(manifest, { "applications", 0, "app_key" }), steamvr_app_key);
    EXPECT_EQ(text_at(manifest, { "applications", 0, "binary_path_linux" }), "/usr/lib/velmarin/velmarin");

    auto actions = parsed(files->action_manifest_path);
    std::vector<std::string> names;
    for (auto const& action : at(actions, { "actions" })->items())
        names.push_back(text_at(action, { "name" }));
    auto haptic = std::ranges::find(names, "/actions/velmarin/out/haptic");
    ASSERT_NE(haptic, names.end());
    // Guards the iterator arithmetic below: with fewer than nine actions before the haptic output,
    // `haptic - 9` would point before the start of the vector.
    ASSERT_GE(haptic - names.begin(), 9);
    // The nine actions have to stand directly before the haptic output and in this order, whether
    // the shipped file has some of them or the patch adds them.
    EXPECT_EQ(std::vector<std::string>(haptic - 9, haptic),
        (std::vector<std::string> { "/actions/velmarin/in/panel_right", "/actions/velmarin/in/panel_scroll",
            "/actions/velmarin/in/panel_a_left", "/actions/velmarin/in/panel_b_left", "/actions/velmarin/in/panel_a_right",
            "/actions/velmarin/in/panel_b_right", "/actions/velmarin/in/panel_custom", "/actions/velmarin/in/palm_custom",
            "/actions/velmarin/in/hand_notify_custom" }));
    for (auto const& entry : at(actions, { "localization" })->items()) {
        if (text_at(entry, { "language_tag" }) == "ja_JP") {
            EXPECT_EQ(text_at(entry, { "/actions/velmarin/in/panel_right" }), "パネルを出す・しまう（右スティック。押し方はヴェルマの設定）");
        }
    }
    std::string const written = read_text(files->action_manifest_path);
    // "action_sets" comes first because '_' sorts before the 's' of "actions".
    EXPECT_TRUE(written.starts_with("{\n  \"action_sets\": [\n    {\n"));
    EXPECT_EQ(written.back(), '}');

    for (char const* name : json_files) {
        if (std::string_view(name) == "actions.json")
            continue;
        auto sources = sources_of(out / "vr" / name);
        // Exactly one: none would leave the panel without its default button, and a second would
        // mean a phone input was turned into another panel binding. Every phone binding of the
        // right hand has to be gone.
        EXPECT_EQ(std::ranges::count_if(sources, [](std::string const& s) { return s.ends_with(">/actions/velmarin/in/panel_right"); }), 1)
            << name;
        EXPECT_EQ(std::ranges::count_if(sources, [](std::string const& s) { return s.ends_with(">/actions/velmarin/in/phone_right"); }), 0)
            << name;
        EXPECT_EQ(std::ranges::count_if(sources, [](std::string const& s) { return s.ends_with(">/actions/velmarin/in/panel_scroll"); }), 1)
            << name;
    }
    EXPECT_TRUE(text_at(parsed(out / "vr" / "bindings_vive_controller.json"), { "description" }).find("hold the right trackpad")
        != std::string::npos);
}

TEST(SteamVrApp, RegistrationCallsAndTheirLogLines)
{
    // The paths are only handed on as text, and a missing thumbnail makes no difference to the
    // registration.
    SteamVrFiles const placed { "/d/vr/velmarin.vrmanifest", "/d/vr/actions.json", std::nullopt };
    struct Case {
        char const* what;
        std::optional<std::int32_t> add, identify, actions; // absent: the call is missing
        // The expected return value. It depends on the action manifest call alone, which has to
        // exist and return 0; a refused application registration does not change it.
        bool input_actions;
        std::vector<std::string> calls;
        std::vector<std::string> log;
    };
    // The two application calls share one log line, written when either result is not 0, and a
    // missing identify counts as -1. If both are missing there is nothing to report and no line. A
    // refused manifest, 300 here, does not keep the later calls from being made.
    Case const cases[] = {
        { "every call succeeds", 0, 0, 0, true,
            { "add /d/vr/velmarin.vrmanifest temporary", "identify 42 jp.halvorsett.velmarin", "actions /d/vr/actions.json" }, {} },
        { "registration refused, input still set up", 300, 0, 0, true,
            { "add /d/vr/velmarin.vrmanifest temporary", "identify 42 jp.halvorsett.velmarin", "actions /d/vr/actions.json" },
            { "[vr] アプリの登録: AddApplicationManifest=300 IdentifyApplication=0" } },
        { "identify missing counts -1", 0, std::nullopt, 0, true,
            { "add /d/vr/velmarin.vrmanifest temporary", "actions /d/vr/actions.json" },
            { "[vr] アプリの登録: AddApplicationManifest=0 IdentifyApplication=-1" } },
        { "no applications interface", std::nullopt, std::nullopt, 0, true, { "actions /d/vr/actions.json" }, {} },
        { "action manifest refused", 0, 0, 5, false,
            { "add /d/vr/velmarin.vrmanifest temporary", "identify 42 jp.halvorsett.velmarin", "actions /d/vr/actions.json" },
            { "[vr] SetActionManifestPath=5（レーザーの向きは装置の姿勢で代用します）" } },
        { "no input interface", 0, 0, std::nullopt, false,
            { "add /d/vr/velmarin.vrmanifest temporary", "identify 42 jp.halvorsett.velmarin" }, {} },
    };
    for (auto const& c : cases) {
        std::vector<std::string> calls;
        SteamVrRegistrar runtime;
        // A function is set only when the case gives a return value for it; otherwise it stays
        // empty, which stands for an interface the runtime does not offer.
        if (c.add) {
            runtime.add_application_manifest = [&](std::string const& path, bool temporary) {
                // Records the flag as well, so registering the manifest permanently would show up
                // as "kept" and fail the comparison.
                calls.push_back("add " + path + (temporary ? " temporary" : " kept"));
                return *c.add;
            };
        }
        if (c.identify) {
            runtime.identify_application = [&](std::uint32_t pid, std::string const& key) {
                calls.push_back("identify " + std::to_string(pid) + " " + key);
                return *c.identify;
            };
        }
        if (c.actions) {
            runtime.set_action_manifest_path = [&](std::string const& path) {
                calls.push_back("actions " + path);
                return *c.actions;
            };
        }
        // Created anew for each case, so that the lines compared below come from this registration
        // only.
        LogCapture log;
        EXPECT_EQ(register_with_steamvr(placed, runtime, 42), c.input_actions) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
        EXPECT_EQ(log.lines(), c.log) << c.what;
    }
}
