// SPDX-License-Identifier: MIT
#include "app/share/clip_share.h"

#include "base/utf8.h"
#include "core/base64.h"
#include "platform/folders.h"

namespace velmarin {

namespace fs = std::filesystem;

namespace {

// Turns a clip's base64 text and name into what a file drop needs: decoded bytes, a usable file
// name, a private folder and the clipboard block that lists the paths. The public functions share
// no state and do not call one another, so their order is the caller's. Names and paths are
// handled as code points, so replacing and cutting cannot split a UTF-8 sequence. Failures come
// back as results or empty optionals, except in the clean-up, which passes over them.
constexpr std::size_t max_name_chars = 80;
constexpr std::size_t kept_head_chars = 76;
constexpr std::size_t extension_chars = 4;

// The path separators are absent here because share_file_name refuses a name holding one before it
// gets this far.
bool needs_replacing(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
}

std::vector<char32_t> code_points(std::string_view text)
{
    std::vector<char32_t> out;
    for (std::size_t at = 0; at < text.size(); at += utf8::sequence_length(text, at))
        out.push_back(utf8::decode_at(text, at));
    return out;
}

std::string to_utf8(std::span<char32_t const> text)
{
    std::string out;
    for (auto c : text)
        utf8::append(out, c);
    return out;
}

// Adds the fixed distance between the cases: 0x20 in most ranges, 0x50 for U+0400 to U+040F, so
// U+0401 becomes U+0451. U+00D7 is the multiplication sign amid the Latin capitals and stays as it
// is.
char32_t fold_case(char32_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9) || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    if (c >= 0xFF21 && c <= 0xFF3A)
        return c + 0x20;
    return c;
}

// No letter outside ASCII lower-cases to "m" or "p", so the ending test is ASCII's.
bool ends_with_mp4(std::span<char32_t const> name)
{
    // Without this test the subtraction below would wrap for a name under four characters.
    if (name.size() < extension_chars)
        return false;
    auto tail = name.subspan(name.size() - extension_chars);
    auto lower = [](char32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
    return tail[0] == '.' && lower(tail[1]) == 'm' && lower(tail[2]) == 'p' && tail[3] == '4';
}

void put_u32(std::string& out, std::uint32_t value)
{
    // Lowest byte first: 20 goes out as 14 00 00 00.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_u16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

}

Result<std::vector<std::uint8_t>> decode_clip_data(std::string_view text)
{
    if (text.size() > max_clip_base64_chars)
        return fail(std::string("動画の大きさが範囲外です"));
    auto bytes = base64::decode(text);
    if (!bytes)
        return fail("動画を読めません: " + bytes.error().text());
    return std::move(*bytes);
}

bool is_mp4(std::span<std::uint8_t const> bytes)
{
    // The size test comes first so that the indexed reads stay in range.
    return bytes.size() >= 12 && bytes[4] == 'f' && bytes[5] == 't' && bytes[6] == 'y' && bytes[7] == 'p';
}

std::optional<std::string> share_file_name(std::string_view name)
{
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
        return std::nullopt;
    auto chars = code_points(name);
    for (auto& c : chars) {
        if (needs_replacing(c))
            c = '_';
    }
    if (!ends_with_mp4(chars))
        return std::nullopt;
    // A name of 100 characters keeps numbers 1 to 76 and 97 to 100, which gives 80 with the
    // extension intact.
    if (chars.size() > max_name_chars) {
        std::vector<char32_t> cut(chars.begin(), chars.begin() + kept_head_chars);
        cut.insert(cut.end(), chars.end() - extension_chars, chars.end());
        chars = std::move(cut);
    }
    // The ending test above guarantees four characters, so this cannot wrap. A bare ".mp4" has an
    // empty stem, which leaves both flags false and is refused.
    std::span<char32_t const> stem(chars.data(), chars.size() - extension_chars);
    bool has_content = false;
    bool has_non_dot = false;
    for (auto c : stem) {
        has_content |= !utf8::is_white_space(c);
        has_non_dot |= c != '.';
    }
    if (!has_content || !has_non_dot)
        return std::nullopt;
    return to_utf8(chars);
}

std::string share_name_folded(std::string_view name)
{
    auto chars = code_points(name);
    for (auto& c : chars)
        c = fold_case(c);
    return to_utf8(chars);
}

void prune_share_folder(fs::path const& folder, fs::file_time_type now)
{
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec)
        return;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        // Kept apart from `ec`: a fault on one entry skips that entry, while a fault of the
        // iteration ends the pass.
        std::error_code entry_ec;
        // Looks at the entry itself, so a link is not judged by its target.
        auto const status = fs::symlink_status(it->path(), entry_ec);
        if (entry_ec || status.type() != fs::file_type::regular)
            continue;
        auto const written = fs::last_write_time(it->path(), entry_ec);
        if (entry_ec || written > now)
            continue;
        if (now - written > share_file_lifetime)
            fs::remove(it->path(), entry_ec);
    }
}

Result<fs::path> open_share_folder()
{
    auto temp = platform::private_temp_dir();
    if (!temp)
        return fail("一時フォルダを作れません: " + temp.error().full_text());
    auto folder = *temp / "velmarin-share";
    if (auto made = platform::make_private_folder(folder); !made)
        return fail("一時フォルダを作れません: " + made.error().full_text());
    return folder;
}

std::string file_drop_block(std::vector<std::string> const& paths)
{
    std::string block;
    put_u32(block, 20);
    put_u32(block, 0);
    put_u32(block, 0);
    put_u32(block, 0);
    put_u32(block, 1);
    for (auto const& path : paths) {
        for (char32_t c : code_points(path)) {
            // UTF-16 needs a surrogate pair here: U+1F600 less 0x10000 is 0xF600, which gives
            // 0xD83D and 0xDE00.
            if (c >= 0x10000) {
                c -= 0x10000;
                put_u16(block, static_cast<std::uint16_t>(0xD800 + (c >> 10)));
                put_u16(block, static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
            } else {
                put_u16(block, static_cast<std::uint16_t>(c));
            }
        }
        put_u16(block, 0);
    }
    // Ends the list after the last path's own zero; the single path "a" makes a block of 26 bytes.
    put_u16(block, 0);
    return block;
}

}
