// SPDX-License-Identifier: MIT
#include "core/log_parser.h"

#include "base/utf8.h"
#include "core/sha256.h"

#include <array>

namespace velmarin {

namespace {

// The digest prefix: 21 ASCII characters ending in a colon, the same everywhere.
constexpr std::string_view instance_key_prefix = "velmarin-instance-v1:";
// Every key from `instance_key` depends on these exact bytes, so a changed prefix gives keys that
// no longer match those made before. The check catches a changed length or a lost colon, not other
// edits.
static_assert(instance_key_prefix.size() == 21 && instance_key_prefix.back() == ':');

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_or_dash(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// An empty text passes and the places of the dashes are not checked, so callers test the length
// themselves.
bool all_hex_or_dash(std::string_view text)
{
    for (char c : text) {
        if (!is_hex_or_dash(c))
            return false;
    }
    return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    // Only A to Z are folded; bytes of multi-byte characters must match exactly.
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

// An unsigned 16-bit decimal number: an optional "+" and digits only.
std::optional<std::uint16_t> parse_u16(std::string_view text)
{
    // One plus is dropped, so "+9000" gives 9000 while "++9000" fails at the second plus.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps `value` from wrapping: it is at most 65535 before a step,
        // so a step reaches at most 655359, however many digits follow.
        if (value > 65535)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<VrcLogEvent> parse_authenticated(std::string_view rest)
{
    // The last " (" is taken because a display name may contain one itself: "Ann (x) (usr_...)"
    // gives the name "Ann (x)".
    auto split = rest.rfind(" (");
    if (split == std::string_view::npos)
        return std::nullopt;
    auto tail = rest.substr(split + 2);
    // 41 is "usr_" (4), the 36 characters of the id and the closing parenthesis. The length is
    // tested first, since `substr(4, 36)` throws on a text shorter than 4.
    if (tail.size() != 41 || !tail.starts_with("usr_") || tail.back() != ')' || !all_hex_or_dash(tail.substr(4, 36)))
        return std::nullopt;
    return vrc_log::Authenticated { std::string(tail.substr(0, 40)), std::string(rest.substr(0, split)) };
}

std::optional<VrcLogEvent> parse_joining(std::string_view after)
{
    // `after` starts behind "wrld_". The id ends at the first ":" or "~", or at the end of the
    // text when neither occurs.
    auto end = after.find_first_of(":~");
    auto id_tail = after.substr(0, end);
    if (id_tail.size() != 36 || !all_hex_or_dash(id_tail))
        return std::nullopt;
    std::string world_id = "wrld_";
    world_id += id_tail;
    // The key covers the whole text, including what follows the id, so two instances of one world
    // share `world_id` but get different keys.
    std::string instance = "wrld_";
    instance += after;
    return vrc_log::Joining { std::move(world_id), instance_key(instance) };
}

std::optional<VrcLogEvent> parse_service_line(std::string_view rest, bool advertised)
{
    constexpr std::string_view marker = " of type OSCQuery on ";
    auto at = rest.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    // The rest of the line must be the number alone; trailing words make the parse fail and the
    // line is ignored.
    auto port = parse_u16(utf8::trim(rest.substr(at + marker.size())));
    if (!port || *port == 0)
        return std::nullopt;
    if (advertised)
        return vrc_log::OscQueryAdvertised { *port };
    return vrc_log::OscQueryUnadvertised { *port };
}

}

bool has_vrchat_time_stamp(std::string_view line)
{
    // The length test must come first, as the fixed positions below reach up to byte 19.
    if (line.size() < 20)
        return false;
    // Only the shape is checked, not the ranges: "9999.99.99 99:99:99 " passes.
    for (std::size_t i : { 0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18 }) {
        if (!is_digit(line[i]))
            return false;
    }
    return line[4] == '.' && line[7] == '.' && line[10] == ' ' && line[13] == ':' && line[16] == ':' && line[19] == ' ';
}

namespace {

// The words from "Could not Start OSC" on, when the message reports an OSC start failure.
std::optional<std::string_view> osc_start_failure_words(std::string_view message)
{
    // "[Tag] could not start osc: x" gives "could not start osc: x". The result is a view into
    // `message`, so it must be copied to outlive it.
    std::string_view tested = message;
    if (message.starts_with('[')) {
        auto close = message.find("] ");
        if (close == std::string_view::npos)
            return std::nullopt;
        tested = message.substr(close + 2);
    }
    if (!starts_with_ignoring_ascii_case(tested, "Could not Start OSC"))
        return std::nullopt;
    return tested;
}

}

bool is_osc_start_failure(std::string_view message) { return osc_start_failure_words(message).has_value(); }

std::optional<VrcLogEvent> parse_vrchat_log_line(std::string_view line)
{
    while (line.starts_with(byte_order_mark))
        line.remove_prefix(byte_order_mark.size());
    if (!has_vrchat_time_stamp(line))
        return std::nullopt;
    constexpr std::string_view separator = " -  ";
    // The first separator counts, so a message may contain " -  " itself. The stamp has no dash,
    // so the earliest match starts at its closing space, byte 19.
    auto at = line.find(separator);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view const message = utf8::trim_end(line.substr(at + separator.size()));

    // Once the opening words match, the helper's answer is final: a malformed line gives nothing
    // and is not tried against the later forms. The number passed to `substr` here and below is
    // the length of the matched words and must change with them.
    if (message.starts_with("User Authenticated: "))
        return parse_authenticated(message.substr(20));

    // A line with this tag that fits none of the forms inside falls through to the later tests,
    // where the OSC failure test can still accept it.
    if (message.starts_with("[Behaviour] ")) {
        std::string_view const rest = message.substr(12);
        // The 13 characters cut off include "wrld_", which `parse_joining` puts back.
        if (rest.starts_with("Joining wrld_"))
            return parse_joining(rest.substr(13));
        if (rest.starts_with("Entering Room: "))
            return vrc_log::EnteringRoom { std::string(rest.substr(15)) };
        if (rest.starts_with("Joining or Creating Room: "))
            return vrc_log::EnteringRoom { std::string(rest.substr(26)) };
        if (rest == "Finished entering world.")
            return vrc_log::EnteredWorld {};
        if (rest == "OnLeftRoom")
            return vrc_log::LeftRoom {};
    }

    if (message.starts_with("[VRC Camera] Took screenshot to: "))
        return vrc_log::Screenshot { std::string(message.substr(33)) };

    if (message.starts_with("Advertising Service "))
        return parse_service_line(message.substr(20), true);
    if (message.starts_with("Unadvertising Service "))
        return parse_service_line(message.substr(22), false);

    if (message.starts_with("VRCApplication: OnApplicationQuit") || message.starts_with("VRCApplication: HandleApplicationQuit"))
        return vrc_log::Quitting {};

    if (auto words = osc_start_failure_words(message))
        return vrc_log::OscStartFailed { std::string(*words) };
    return std::nullopt;
}

std::string instance_key(std::string_view instance)
{
    std::string input(instance_key_prefix);
    // Trimming keeps surrounding white space from changing the key.
    input += utf8::trim(instance);
    auto const digest = sha256(input);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto byte : digest) {
        // High half first, so byte 0xA7 becomes "a7".
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
    return out;
}

std::optional<VrcUser> last_authenticated_user(std::span<std::string const> lines)
{
    std::optional<VrcUser> found;
    for (auto const& line : lines) {
        auto event = parse_vrchat_log_line(line);
        if (!event)
            continue;
        // No early exit: a later sign-in replaces an earlier one, so `lines` must be in the order
        // written.
        if (auto const* signed_in = std::get_if<vrc_log::Authenticated>(&*event))
            found = VrcUser { signed_in->user_id, signed_in->display_name };
    }
    return found;
}

void apply_log_event(VrcState& state, VrcLogEvent const& event)
{
    // The user's id and name are kept, so leaving a room or quitting does not sign the user out of
    // the record.
    auto clear_world = [&] {
        state.world_id.reset();
        state.instance_key.reset();
        state.world_name.reset();
        state.world_ready = false;
    };
    // Events must be applied in log order. Those without a branch, such as screenshots and the OSC
    // events, leave the state unchanged.
    std::visit(
        [&](auto const& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, vrc_log::Authenticated>) {
                state.user_id = e.user_id;
                state.display_name = e.display_name;
                state.quit = false;
            } else if constexpr (std::is_same_v<E, vrc_log::Joining>) {
                state.world_id = e.world_id;
                state.instance_key = e.instance_key;
                // The old name must not stay beside the new id; an `EnteringRoom` event after this
                // one fills it in.
                state.world_name.reset();
                state.world_ready = false;
                state.quit = false;
            } else if constexpr (std::is_same_v<E, vrc_log::EnteringRoom>) {
                state.world_name = e.name;
            } else if constexpr (std::is_same_v<E, vrc_log::LeftRoom>) {
                clear_world();
            } else if constexpr (std::is_same_v<E, vrc_log::EnteredWorld>) {
                // Without a known world, for instance when the joining line was never applied, the
                // state stays not ready.
                state.world_ready = state.world_id.has_value();
            } else if constexpr (std::is_same_v<E, vrc_log::Quitting>) {
                clear_world();
                state.quit = true;
            }
        },
        event);
}

}
