// SPDX-License-Identifier: MIT
#include "app/vr/steamvr/steamvr_app.h"

#include "app/engine/vr_shared.h"
#include "base/utf8.h"
#include "core/diag.h"
#include "core/json_strict.h"
#include "core/json_writer.h"
#include "platform/fs.h"
#include "platform/system_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

namespace velmarin::vr {

namespace {

namespace fs = std::filesystem;

// Prepares the files SteamVR needs to know the application and its input actions, then hands their
// paths to the runtime. `register_steamvr_app` copies the bundled files to a target folder,
// filling in the executable's path and, with the spatial panel on, passing the JSON files through
// `json_file_content`. There each document becomes an editable `Doc` tree, is patched to add the
// panel's actions or bindings, and is written back as text. `register_with_steamvr` takes the
// result of that step, so it has to come second.
constexpr std::string_view manifest_name = "velmarin.vrmanifest";
constexpr std::string_view thumbnail_name = "velmarin-thumb.png";
// `json_file_content` treats the first name as the action manifest and the others as controller
// bindings.
constexpr std::array<std::string_view, 5> json_file_names = {
    "actions.json",
    "bindings_oculus_touch.json",
    "bindings_knuckles.json",
    "bindings_vive_controller.json",
    "bindings_generic.json",
};
constexpr unsigned file_mode = 0644;

constexpr std::string_view input_prefix = "/actions/velmarin/in/";
constexpr std::string_view haptic_action = "/actions/velmarin/out/haptic";
constexpr std::string_view phone_right_action = "/actions/velmarin/in/phone_right";
constexpr std::string_view panel_right_action = "/actions/velmarin/in/panel_right";
constexpr std::string_view panel_scroll_action = "/actions/velmarin/in/panel_scroll";

// The panel's actions in the order they are added, with their types and their names in
// English, Japanese, Korean and Traditional Chinese.
struct PanelActionText {
    std::string_view name;
    std::string_view type;
    // Indexed by `language` in `patch_action_manifest`, so the order of the four texts must match
    // the numbers chosen there.
    std::array<std::string_view, 4> texts;
};
constexpr std::array<PanelActionText, 9> panel_actions = { {
    { "panel_right", "boolean",
        { "Show / hide the panel (right stick; set how to press in Velmarin's settings)",
            "パネルを出す・しまう（右スティック。押し方はヴェルマの設定）",
            "패널 표시·닫기(오른쪽 스틱. 누르는 방법은 Velmarin 설정)", "顯示／收起面板（右搖桿。按法在 Velmarin 的設定）" } },
    { "panel_scroll", "vector2",
        { "Scroll the panel (while pointing at it)", "パネルの中身をスクロール（指している間）",
            "패널 내용 스크롤(가리키는 동안)", "捲動面板內容（指著時）" } },
    { "panel_a_left", "boolean",
        { "When chosen in Velmarin's settings (left X)", "ヴェルマの設定で選んだとき（左手の X）",
            "Velmarin 설정에서 골랐을 때(왼손 X)", "在 Velmarin 設定中選擇時（左手 X）" } },
    { "panel_b_left", "boolean",
        { "When chosen in Velmarin's settings (left Y / menu)", "ヴェルマの設定で選んだとき（左手の Y・メニュー）",
            "Velmarin 설정에서 골랐을 때(왼손 Y·메뉴)", "在 Velmarin 設定中選擇時（左手 Y・選單）" } },
    { "panel_a_right", "boolean",
        { "When chosen in Velmarin's settings (right A)", "ヴェルマの設定で選んだとき（右手の A）",
            "Velmarin 설정에서 골랐을 때(오른손 A)", "在 Velmarin 設定中選擇時（右手 A）" } },
    { "panel_b_right", "boolean",
        { "When chosen in Velmarin's settings (right B / menu)", "ヴェルマの設定で選んだとき（右手の B・メニュー）",
            "Velmarin 설정에서 골랐을 때(오른손 B·메뉴)", "在 Velmarin 設定中選擇時（右手 B・選單）" } },
    { "panel_custom", "boolean",
        { "Show / hide the panel (assign it yourself)", "パネルの出し入れ（自分で割り当てる）", "패널 표시·닫기(직접 지정)",
            "顯示／收起面板（自行指定）" } },
    { "palm_custom", "boolean",
        { "Show the palm card (assign it yourself)", "手のひらのカードを呼び出す（自分で割り当てる）",
            "손바닥 카드 불러오기(직접 지정)", "叫出手掌卡片（自行指定）" } },
    { "hand_notify_custom", "boolean",
        { "Turn palm alerts on / off (assign it yourself)", "手のひらの通知のオン・オフ（自分で割り当てる）",
            "손바닥 알림 켜기·끄기(직접 지정)", "開關手掌通知（自行指定）" } },
} };

// The button paths of the four panel buttons (left a, left b, right a, right b) per
// controller type; empty where the controller has no such button.
std::array<std::string_view, 4> panel_button_paths(std::string_view controller_type)
{
    if (controller_type == "oculus_touch")
        return { "/user/hand/left/input/x", "/user/hand/left/input/y", "/user/hand/right/input/a", "/user/hand/right/input/b" };
    if (controller_type == "knuckles")
        return { "/user/hand/left/input/a", "/user/hand/left/input/b", "/user/hand/right/input/a", "/user/hand/right/input/b" };
    if (controller_type == "vive_controller")
        return { std::string_view(), "/user/hand/left/input/application_menu", std::string_view(), "/user/hand/right/input/application_menu" };
    // An unlisted controller type gets four empty paths, which `patch_bindings` skips.
    return {};
}
// Entry i belongs to path i of `panel_button_paths`; both orders must change together.
constexpr std::array<std::string_view, 4> panel_button_actions = { "panel_a_left", "panel_b_left", "panel_a_right", "panel_b_right" };

// A JSON document that the patches change in place. Objects keep one member per name (a
// repeated name keeps its last value); the writer sorts them.
struct Doc;
// `Doc` and `DocMember` contain each other. The forward declaration is enough because std::vector
// may be named with an element type that is completed later.
struct DocMember;
struct Doc {
    JsonKind kind { JsonKind::Null };
    bool flag { false };
    // Numbers stay as text so that a round trip through `Doc` does not reformat or round them.
    std::string text; // a string's value or a number as written
    std::vector<Doc> items;
    std::vector<DocMember> members;

    static Doc string(std::string_view value);
    static Doc object();

    bool is_object() const { return kind == JsonKind::Object; }
    bool is_array() const { return kind == JsonKind::Array; }
    bool is_string(std::string_view value) const { return kind == JsonKind::String && text == value; }
    Doc* find(std::string_view name);
    // The cast only shares the lookup code; the other overload changes nothing in the object.
    Doc const* find(std::string_view name) const { return const_cast<Doc*>(this)->find(name); }
    // Sets member `name`, replacing its earlier value.
    Doc& set(std::string_view name, Doc value);
    void erase_if_value(std::function<bool(Doc const&)> const& test);
};
struct DocMember {
    std::string name;
    Doc value;
};

Doc Doc::string(std::string_view value)
{
    Doc doc;
    doc.kind = JsonKind::String;
    doc.text = value;
    return doc;
}

Doc Doc::object()
{
    Doc doc;
    doc.kind = JsonKind::Object;
    return doc;
}

// Anything but an object gives null, so callers can look up names without checking the kind first.
// The pointer leads into `members` and goes stale when a later `set` adds a member or
// `erase_if_value` removes one.
Doc* Doc::find(std::string_view name)
{
    if (!is_object())
        return nullptr;
    for (auto& member : members) {
        if (member.name == name)
            return &member.value;
    }
    return nullptr;
}

// The kind is not checked here, and `value_from` writes members only for objects, so call this on
// objects. The returned reference lasts until the member vector changes again.
Doc& Doc::set(std::string_view name, Doc value)
{
    if (Doc* existing = find(name)) {
        *existing = std::move(value);
        return *existing;
    }
    members.push_back(DocMember { std::string(name), std::move(value) });
    return members.back().value;
}

void Doc::erase_if_value(std::function<bool(Doc const&)> const& test)
{
    std::erase_if(members, [&](DocMember const& member) { return test(member.value); });
}

// Copies the parsed value recursively. Objects go through `set`, so { "a": 1, "b": 2, "a": 3 }
// ends up with two members, and "a" is 3.
Doc doc_from(JsonValue const& value)
{
    Doc doc;
    doc.kind = value.kind();
    switch (value.kind()) {
    case JsonKind::Bool:
        doc.flag = value.boolean();
        break;
    case JsonKind::Number:
    case JsonKind::String:
    case JsonKind::TooDeep:
        doc.text = value.text();
        break;
    case JsonKind::Array:
        for (auto const& item : value.items())
            doc.items.push_back(doc_from(item));
        break;
    case JsonKind::Object:
        for (auto const& member : value.members())
            doc.set(member.name, doc_from(member.value));
        break;
    case JsonKind::Null:
        break;
    }
    return doc;
}

JsonValue value_from(Doc const& doc)
{
    switch (doc.kind) {
    case JsonKind::Bool:
        return JsonValue::make_bool(doc.flag);
    case JsonKind::Number:
        return JsonValue::make_number(doc.text);
    case JsonKind::String:
        return JsonValue::make_string(doc.text);
    case JsonKind::Array: {
        std::vector<JsonValue> items;
        items.reserve(doc.items.size());
        for (auto const& item : doc.items)
            items.push_back(value_from(item));
        return JsonValue::make_array(std::move(items));
    }
    case JsonKind::Object: {
        std::vector<JsonMember> members;
        members.reserve(doc.members.size());
        for (auto const& member : doc.members)
            members.push_back(JsonMember { member.name, {}, value_from(member.value) });
        return JsonValue::make_object(std::move(members));
    }
    case JsonKind::Null:
    case JsonKind::TooDeep:
        break;
    }
    return JsonValue::make_null();
}

std::string action_path(std::string_view name) { return std::string(input_prefix) + std::string(name); }

// Whether some element of `actions` is named `path`.
bool has_action(std::vector<Doc> const& actions, std::string_view path)
{
    return std::ranges::any_of(actions, [&](Doc const& action) {
        Doc const* name = action.find("name");
        return name && name->is_string(path);
    });
}

// Adds the panel's actions where they are absent and names them in each localization entry. An
// action already listed keeps its type and requirement, and patching the result again adds
// nothing.
void patch_action_manifest(Doc& root)
{
    if (Doc* actions = root.find("actions"); actions && actions->is_array()) {
        for (auto const& panel : panel_actions) {
            std::string const path = action_path(panel.name);
            if (has_action(actions->items, path))
                continue;
            Doc action = Doc::object();
            action.set("name", Doc::string(path));
            action.set("type", Doc::string(panel.type));
            action.set("requirement", Doc::string("optional"));
            // New actions go right in front of the haptic output, or at the end when there is
            // none. Since each lands directly before that same element, they keep the order of
            // `panel_actions`. The search is repeated in each round because an insertion
            // invalidates earlier iterators.
            auto haptic = std::ranges::find_if(actions->items, [](Doc const& element) {
                Doc const* name = element.find("name");
                return name && name->is_string(haptic_action);
            });
            actions->items.insert(haptic, std::move(action));
        }
    }
    if (Doc* localization = root.find("localization"); localization && localization->is_array()) {
        for (auto& entry : localization->items) {
            if (!entry.is_object())
                continue;
            Doc const* tag = entry.find("language_tag");
            // Entries with another tag, or with no tag, get the English texts.
            std::size_t language = 0;
            if (tag && tag->is_string("ja_JP"))
                language = 1;
            else if (tag && tag->is_string("ko_KR"))
                language = 2;
            else if (tag && tag->is_string("zh_TW"))
                language = 3;
            // Runs for actions that were already in the manifest too, so their earlier localized
            // names are replaced.
            for (auto const& panel : panel_actions)
                entry.set(action_path(panel.name), Doc::string(panel.texts[language]));
        }
    }
}

std::string binding_description(std::string_view stick)
{
    // The one argument is used in each {0}, so the text says "stick" or "trackpad" throughout.
    return fmt::format("Velmarin pointer, press (trigger), grab (grip or trigger), capture shortcut (hold the left {0}), "
                       "panel (hold the right {0} tilted away from you by default, or another button chosen in Velmarin's "
                       "settings; tilt it to scroll while pointing at the panel), phone (double press the left {0}) and haptics",
        stick);
}

// The output bound to input `input` of `source` ("inputs" -> input -> "output").
bool source_binds(Doc const& source, std::string_view input, std::string_view output)
{
    // Each step passes null on, so a source lacking any level of this nesting counts as not
    // binding the output.
    Doc const* inputs = source.find("inputs");
    Doc const* bound = inputs ? inputs->find(input) : nullptr;
    Doc const* target = bound ? bound->find("output") : nullptr;
    return target && target->is_string(output);
}

// Builds one binding source, for example { "path": "/user/hand/right/input/a", "mode": "button",
// "inputs": { "click": { "output": "/actions/velmarin/in/panel_a_right" } } }.
Doc new_source(std::string_view path, std::string_view mode, std::string_view input, std::string_view output)
{
    Doc binding = Doc::object();
    binding.set("output", Doc::string(output));
    Doc inputs = Doc::object();
    inputs.set(input, std::move(binding));
    Doc source = Doc::object();
    source.set("path", Doc::string(path));
    source.set("mode", Doc::string(mode));
    source.set("inputs", std::move(inputs));
    return source;
}

// Turns the control that opened the phone on the right into the panel control, then adds scrolling
// on that same control and the extra panel buttons. Additions are made only where no source has
// the binding yet, so a file that already holds them gets no duplicates.
void patch_bindings(Doc& root)
{
    // Without a textual controller type the paths stay empty and no button sources are added.
    std::array<std::string_view, 4> buttons {};
    if (Doc const* type = root.find("controller_type"); type && type->kind == JsonKind::String)
        buttons = panel_button_paths(type->text);
    std::string_view stick = "stick";

    Doc* bindings = root.find("bindings");
    Doc* set = bindings ? bindings->find("/actions/velmarin") : nullptr;
    Doc* sources = set ? set->find("sources") : nullptr;
    if (sources && sources->is_array()) {
        std::optional<std::string> stick_path;
        for (auto& source : sources->items) {
            Doc* inputs = source.find("inputs");
            if (!inputs || !inputs->is_object())
                continue;
            auto binds_phone = [](Doc const& input) {
                Doc const* output = input.find("output");
                return output && output->is_string(phone_right_action);
            };
            // Sources that do not feed the right-hand phone action are left exactly as they are.
            if (!std::ranges::any_of(inputs->members, [&](DocMember const& member) { return binds_phone(member.value); }))
                continue;
            // Inputs are matched by what they output, not by their name. A source with { "double":
            // phone_right } therefore becomes { "click": panel_right }, while inputs with other
            // outputs stay. A "click" that was already there is replaced.
            inputs->erase_if_value(binds_phone);
            Doc click = Doc::object();
            click.set("output", Doc::string(panel_right_action));
            inputs->set("click", std::move(click));
            Doc const* path = source.find("path");
            std::string const path_text = path && path->kind == JsonKind::String ? path->text : std::string();
            if (path_text.find("trackpad") != std::string::npos)
                stick = "trackpad";
            // When several sources match, the last one gives the path for scrolling.
            stick_path = path_text;
        }
        // Looks through the list as it stands at each call, so sources added further down are seen
        // as well.
        auto bound_anywhere = [&](std::string_view input, std::string_view output) {
            return std::ranges::any_of(sources->items, [&](Doc const& source) { return source_binds(source, input, output); });
        };
        // Scrolling is only added when a phone source was converted above, because its path names
        // the control to use. Appending waits until the loop is over, as growing the vector would
        // invalidate the reference the loop holds.
        if (stick_path && !bound_anywhere("position", panel_scroll_action)) {
            bool const trackpad = stick_path->find("trackpad") != std::string::npos;
            sources->items.push_back(new_source(*stick_path, trackpad ? "trackpad" : "joystick", "position", panel_scroll_action));
        }
        // For a Vive controller, entries 0 and 2 are empty, so only the two menu buttons can be
        // added.
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i].empty())
                continue;
            std::string const action = action_path(panel_button_actions[i]);
            if (!bound_anywhere("click", action))
                sources->items.push_back(new_source(buttons[i], "button", "click", action));
        }
    }
    // The description is replaced even when no source was found to patch; a root that is not an
    // object has no place for it.
    if (root.is_object())
        root.set("description", Doc::string(binding_description(stick)));
}

// The content written for a JSON resource file: the text as read unless the spatial panel
// is on and the text is a JSON document, which is then patched and written sorted.
std::string json_file_content(std::string_view file_name, std::string const& text, bool spatial)
{
    if (!spatial)
        return text;
    // Text the strict parser refuses is passed on unchanged instead of failing the whole
    // registration.
    auto parsed = parse_json_strict(text);
    if (!parsed)
        return text;
    Doc root = doc_from(*parsed);
    if (file_name == "actions.json")
        patch_action_manifest(root);
    else
        patch_bindings(root);
    JsonWriter out(JsonLayout::Indented);
    out.value(value_from(root));
    // If the writer reports a failure, its output is dropped in favour of the text as read.
    if (out.failed())
        return text;
    return out.take();
}

Result<std::string> read_text(fs::path const& path)
{
    // `TRY` hands a read failure straight to the caller; text that is read but not UTF-8 becomes
    // an error naming the path.
    auto text = TRY(platform::read_file(path));
    if (!utf8::is_valid(text))
        return fail(fmt::format("{}: not valid UTF-8 text", path.string()));
    return text;
}

bool is_file(fs::path const& path)
{
    // With the error_code overload a missing or unreadable path gives false instead of an
    // exception.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::string path_text(fs::path const& path) { return utf8::decode_lossy(path.string()); }

}

// The steps run in order and stop at the first error, apart from the thumbnail, which cannot fail
// the call. Files written before an error stay in the target folder.
Result<SteamVrFiles> register_steamvr_app(
    std::span<fs::path const> resource_dirs, fs::path const& target_dir, SteamVrFileInputs const& inputs)
{
    // The first folder holding the manifest wins, and the other files are taken from that folder
    // too, so sets from different folders are never mixed.
    auto source = std::ranges::find_if(resource_dirs, [](fs::path const& dir) { return is_file(dir / manifest_name); });
    if (source == resource_dirs.end())
        return fail("同梱の velmarin.vrmanifest が見つかりません");
    fs::path const& from = *source;
    TRY(platform::create_folders(target_dir));
    // Checked before any file is written, because the manifest cannot be completed without the
    // executable's path.
    if (!inputs.executable)
        return fail(inputs.executable.error());

    auto manifest = TRY(read_text(from / manifest_name));
    std::string exe_literal;
    json_append_string(exe_literal, path_text(*inputs.executable));
    // The quotes belong to the placeholder because the JSON literal that replaces it brings its
    // own, along with any escapes the path needs.
    std::string const placeholder = "\"__BINARY_PATH__\"";
    // The search goes on behind the inserted literal. A path that is itself __BINARY_PATH__ yields
    // the placeholder again, and searching from the same spot would then never end.
    for (std::size_t at = manifest.find(placeholder); at != std::string::npos; at = manifest.find(placeholder, at + exe_literal.size()))
        manifest.replace(at, placeholder.size(), exe_literal);
    SteamVrFiles files;
    files.manifest_path = target_dir / manifest_name;
    files.action_manifest_path = target_dir / "actions.json";
    TRY(platform::write_file_atomic(files.manifest_path, manifest, file_mode));

    for (std::string_view name : json_file_names) {
        // The lambda gives `TRY` a scope of its own to return from, so read and write errors both
        // arrive here and can be prefixed with the file's name.
        auto written = [&]() -> Result<void> {
            auto text = TRY(read_text(from / name));
            return platform::write_file_atomic(target_dir / name, json_file_content(name, text, inputs.spatial), file_mode);
        }();
        if (!written)
            return fail(fmt::format("{}: {}", name, written.error().full_text()));
    }

    // A folder without the thumbnail is no error; `thumbnail_path` is then simply not set.
    if (fs::path const thumbnail = from / thumbnail_name; is_file(thumbnail)) {
        // A copy that fails leaves SteamVR the resource file itself; the failure is not logged.
        auto bytes = platform::read_file(thumbnail);
        // The read result is tested first, so `*bytes` is touched only when there is something to
        // write.
        bool const copied = bytes && platform::write_file_atomic(target_dir / thumbnail_name, *bytes, file_mode);
        files.thumbnail_path = copied ? target_dir / thumbnail_name : thumbnail;
    }
    return files;
}

Result<SteamVrFiles> register_steamvr_app(std::span<fs::path const> resource_dirs, fs::path const& target_dir)
{
    // Fills the inputs from the running process: the current spatial panel setting and the path of
    // this executable.
    return register_steamvr_app(resource_dirs, target_dir, SteamVrFileInputs { spatial_ui_enabled(), platform::executable_path() });
}

// The result says only whether the action manifest was accepted. Trouble with registering the
// application is logged but does not change it.
bool register_with_steamvr(Result<SteamVrFiles> const& files, SteamVrRegistrar const& runtime, std::uint32_t pid)
{
    if (!files) {
        diag_log("[vr] 同梱ファイルを置けませんでした: " + files.error().full_text());
        return false;
    }
    if (runtime.add_application_manifest) {
        std::int32_t const added = runtime.add_application_manifest(path_text(files->manifest_path), true);
        // Identification is tried even if adding the manifest failed. An absent callback counts as
        // -1, so it shows up in the log like a failed call.
        std::int32_t const identified = runtime.identify_application ? runtime.identify_application(pid, std::string(steamvr_app_key)) : -1;
        if (added != 0 || identified != 0)
            diag_log(fmt::format("[vr] アプリの登録: AddApplicationManifest={} IdentifyApplication={}", added, identified));
    }
    // Without this callback there is no way to hand over the actions, so the answer is false and
    // nothing is logged.
    if (!runtime.set_action_manifest_path)
        return false;
    std::int32_t const taken = runtime.set_action_manifest_path(path_text(files->action_manifest_path));
    // Zero means success; any other code is logged and the caller gets false.
    if (taken != 0) {
        diag_log(fmt::format("[vr] SetActionManifestPath={}（レーザーの向きは装置の姿勢で代用します）", taken));
        return false;
    }
    return true;
}

}
