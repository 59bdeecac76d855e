// SPDX-License-Identifier: MIT
#include "app/commands/clip_commands.h"

#include "app/commands/status_commands.h"
#include "app/engine/engine.h"
#include "app/engine/status.h"
#include "app/share/clip_share.h"
#include "base/utf8.h"
#include "core/diag.h"
#include "core/message_ids.h"
#include "platform/clipboard.h"
#include "platform/file_manager.h"
#include "platform/fs.h"
#include "platform/opener.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmarin::commands {

namespace fs = std::filesystem;

namespace {

// Counts bytes, not characters: a Japanese name at three UTF-8 bytes per character fits up to 66
// characters.
constexpr std::size_t max_download_name_bytes = 200;
// 12 MiB, that is 12,582,912 bytes; a file of exactly this size is still read.
constexpr std::uint64_t max_last_clip_bytes = 12u << 20;

// `stem` is a view into the name given to `name_parts`, so that name must outlive it; `extension`
// is a copy because it gets lower-cased.
struct NameParts {
    std::string_view stem;
    std::optional<std::string> extension; // lower case
};

// The stem is the name up to its last dot; a name that starts with its only dot is all stem.
NameParts name_parts(std::string_view name)
{
    // "clip.final.MP4" splits into "clip.final" and "mp4". "clip." has an empty extension, which
    // does not equal the missing extension of "clip".
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return { name, std::nullopt };
    std::string extension(name.substr(dot + 1));
    // Folds ASCII letters only, so the bytes of multi-byte UTF-8 characters stay as they are.
    for (auto& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return { name.substr(0, dot), std::move(extension) };
}

// A clip that passed the checks, ready to be written.
struct CheckedClip {
    std::string file_name;
    std::vector<std::uint8_t> bytes;
};

// Takes the bytes by value so callers can move a large clip through without copying it. The result
// carries the name as `share_file_name` returned it, and later steps use that one, not the page's.
Result<CheckedClip> check_clip(std::string_view name, std::vector<std::uint8_t> bytes)
{
    if (bytes.empty() || bytes.size() > max_clip_bytes)
        return fail(std::string("動画の大きさが範囲外です"));
    if (!is_mp4(bytes))
        return fail(std::string("MP4 の動画ではありません"));
    auto file_name = share_file_name(name);
    if (!file_name)
        return fail(std::string("ファイル名が正しくありません"));
    return CheckedClip { std::move(*file_name), std::move(bytes) };
}

// Both copy paths call this only after their checks have passed, so a refused clip neither opens
// nor prunes the folder.
Result<fs::path> prepared_share_folder()
{
    auto folder = TRY(open_share_folder());
    prune_share_folder(folder, fs::file_time_type::clock::now());
    return folder;
}

// The view covers the clip's bytes without a copy and carries their length, so zero bytes in the
// video do not cut it short.
Result<fs::path> write_clip(fs::path const& folder, CheckedClip const& clip)
{
    auto path = folder / clip.file_name;
    std::string_view bytes(reinterpret_cast<char const*>(clip.bytes.data()), clip.bytes.size());
    if (auto written = platform::write_file_atomic(path, bytes); !written)
        return fail("動画を書けません: " + written.error().full_text());
    return path;
}

Result<void> copy_one(std::string_view name, std::string_view data)
{
    auto clip = TRY(check_clip(name, TRY(decode_clip_data(data))));
    auto folder = TRY(prepared_share_folder());
    auto path = TRY(write_clip(folder, clip));
    TRY(platform::set_clipboard_files({ path }));
    diag_log(fmt::format("[share] 動画をクリップボードに入れました（{} KB）", clip.bytes.size() / 1024));
    return {};
}

// Decodes and checks the whole batch before the first write, so one bad clip refuses the call with
// no file written. The clipboard is set last, once, with all paths; a write that fails midway
// returns before it is touched.
Result<void> copy_many(std::vector<SharedVideo> const& files)
{
    if (files.empty() || files.size() > max_shared_clips)
        return fail(std::string("動画の本数が範囲外です"));
    std::vector<std::vector<std::uint8_t>> decoded;
    for (auto const& file : files)
        decoded.push_back(TRY(decode_clip_data(file.data)));
    std::vector<CheckedClip> clips;
    std::vector<std::string> folded;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Moves the bytes out of `decoded`; from here on sizes must be taken from `clips`.
        auto clip = TRY(check_clip(files[i].name, std::move(decoded[i])));
        // Two clips of one name would go to the same path, the second replacing the first.
        // Comparing the checked and folded names also catches names that only become equal through
        // those two steps.
        auto name = share_name_folded(clip.file_name);
        if (std::ranges::find(folded, name) != folded.end())
            return fail(std::string("ファイル名が重なっています"));
        folded.push_back(std::move(name));
        clips.push_back(std::move(clip));
    }
    auto folder = TRY(prepared_share_folder());
    std::vector<fs::path> paths;
    std::uint64_t total = 0;
    for (auto const& clip : clips) {
        paths.push_back(TRY(write_clip(folder, clip)));
        total += clip.bytes.size();
    }
    TRY(platform::set_clipboard_files(paths));
    diag_log(fmt::format("[share] 動画 {} 本をクリップボードに入れました（{} KB）", clips.size(), total / 1024));
    return {};
}

// Asks for the size first so that an oversized file is never loaded into memory. The caller
// supplies the refusal text for that case.
Result<std::string> read_clip_file(fs::path const& path, std::string_view too_large)
{
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec)
        return fail(ec.message());
    if (size > max_last_clip_bytes)
        return fail(std::string(too_large));
    auto bytes = platform::read_file(path);
    if (!bytes)
        return fail(bytes.error().full_text());
    return std::move(*bytes);
}

}

bool is_download_name(std::string_view name)
{
    if (name.empty() || name.size() > max_download_name_bytes || name.find("..") != std::string_view::npos)
        return false;
    // Steps by whole characters, since single bytes would be misjudged: "あ" is E3 81 82, and 0x81
    // is 129, inside the refused range 127 to 159.
    for (std::size_t at = 0; at < name.size(); at += utf8::sequence_length(name, at)) {
        char32_t c = utf8::decode_at(name, at);
        if (c < 32 || (c >= 127 && c <= 159))
            return false;
        // A separator would let the path joined in `find_download` point into another folder.
        if (c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|')
            return false;
    }
    return true;
}

// A prefix test, so "clip.mp4" finds the browser's renamed "clip (1).MP4" and also "clips.mp4",
// but not "clip.webm". Two names without an extension count as equal there.
bool download_name_matches(std::string_view entry, std::string_view name)
{
    auto wanted = name_parts(name);
    return entry.starts_with(wanted.stem) && name_parts(entry).extension == wanted.extension;
}

std::optional<fs::path> find_download(fs::path const& downloads, std::string_view name)
{
    std::error_code ec;
    // A file of exactly this name wins even when a similar one is newer.
    auto exact = downloads / std::string(name);
    if (fs::is_regular_file(exact, ec))
        return exact;
    // Only an empty name has an empty stem, as ".mp4" is all stem. An empty stem is a prefix of
    // every entry, so unrelated files without an extension would match.
    if (name_parts(name).stem.empty())
        return std::nullopt;
    std::optional<fs::path> newest;
    fs::file_time_type newest_time;
    fs::directory_iterator entries(downloads, ec);
    if (ec)
        return std::nullopt;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::nullopt;
        auto entry_name = it->path().filename().string();
        if (!download_name_matches(entry_name, name))
            continue;
        // Has its own error code: an entry whose time cannot be read, such as a file deleted since
        // it was listed, is skipped and the search goes on.
        std::error_code time_ec;
        auto written = fs::last_write_time(it->path(), time_ec);
        if (time_ec)
            continue;
        // `newest_time` is read only once `newest` is set. On equal times the entry listed later
        // wins.
        if (!newest || written >= newest_time) {
            newest = it->path();
            newest_time = written;
        }
    }
    return newest;
}

// Falls back from showing the file to opening the Downloads folder, both when no file matches and
// when the file manager call fails. Null therefore tells the page that one of the two worked, not
// which.
Result<std::string> reveal_download(CommandArgs const& args)
{
    auto const& name = args.text("name");
    if (!is_download_name(name))
        return fail(std::string("invalid_name"));
    auto downloads = platform::downloads_dir();
    if (!downloads)
        return fail(downloads.error().full_text());
    if (auto target = find_download(*downloads, name)) {
        // Without a file manager on the bus the folder opens instead.
        if (platform::show_file_in_file_manager(*target))
            return json_null();
    }
    auto uri = platform::file_uri(*downloads);
    if (!uri)
        return fail(uri.error().full_text());
    if (auto opened = platform::open_with_default_handler(*uri); !opened)
        return fail(opened.error().full_text());
    return json_null();
}

// Logs the refusal of `copy_one` and hands the same text to the page.
Result<std::string> copy_video_to_clipboard(CommandArgs const& args)
{
    if (auto copied = copy_one(args.text("name"), args.text("data")); !copied) {
        diag_log(fmt::format("[share] 動画をクリップボードに入れられません: {}", copied.error().text()));
        return fail(copied.error().text());
    }
    return json_null();
}

Result<std::string> copy_videos_to_clipboard(CommandArgs const& args)
{
    if (auto copied = copy_many(args.shared_videos("files")); !copied) {
        diag_log(fmt::format("[share] 動画をまとめてクリップボードに入れられません: {}", copied.error().text()));
        return fail(copied.error().text());
    }
    return json_null();
}

Result<std::string> get_last_clip(CommandArgs const& args)
{
    auto const lang = current_lang();
    auto const& part = args.text("part");
    if (part != "screen" && part != "selfie")
        return fail(std::string(message_text(lang, msg::invalid_clip_type)));
    bool const selfie = part == "selfie";
    auto& engine = *args.engine();
    std::optional<fs::path> kept_file;
    // Keeps a kept clip without a selfie apart from having no kept clip; otherwise a selfie
    // request would fall through to the "last" folder and answer with a different clip's video.
    bool kept_without_selfie = false;
    bool has_last = false;
    {
        // The state is held only while paths and flags are copied out; the file is read after this
        // block, so disk access does not hold up other users of the state.
        auto state = lock_state(engine);
        if (!signed_in(*state) && state->kept_clip) {
            if (!selfie)
                kept_file = state->kept_clip->files.video;
            else if (state->kept_clip->files.selfie_video)
                kept_file = *state->kept_clip->files.selfie_video;
            else
                kept_without_selfie = true;
        }
        has_last = state->capture_flow.last_clip().has_value();
    }
    auto could_not_read = [&](std::string const& why) { return fail(format_message(lang, msg::could_not_read_clip, { why })); };
    if (kept_without_selfie)
        return could_not_read("entity not found");
    Result<std::string> bytes = std::string();
    if (kept_file) {
        bytes = read_clip_file(*kept_file, "invalid data");
    } else {
        // The capture flow decides whether a last clip exists; without one the folder is not
        // looked at, whatever it contains.
        if (!has_last)
            return fail(std::string(message_text(lang, msg::no_clip_to_view)));
        bytes = read_clip_file(engine.clips_dir / "last" / (selfie ? "last-selfie.mp4" : "last.mp4"), "動画が大きすぎます");
    }
    if (!bytes)
        return could_not_read(bytes.error().text());
    return std::move(*bytes);
}

Result<std::string> dismiss_last_clip(CommandArgs const& args)
{
    auto& engine = *args.engine();
    // A folder that cannot be removed is left for the next start's clean-up.
    if (auto removed = discard_last_clip_files(engine); !removed)
        diag_log(fmt::format("[share] 最後の動画を消せません: {}", removed.error().full_text()));
    // Sent after the discard, and also when the discard failed; the page gets null either way.
    emit_status(engine);
    return json_null();
}

}
