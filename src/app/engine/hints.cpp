// SPDX-License-Identifier: MIT
#include "app/engine/hints.h"

#include "app/engine/engine_state.h"
#include "core/diag.h"
#include "core/message_ids.h"

#include <fmt/format.h>

namespace velmarin {

// C++ division truncates towards zero, so the quotient is lowered by one when there is a remainder
// and the signs differ: -30 / 60 gives 0 with remainder -30, and the result is -1. `b` must not be
// 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

namespace {

// Length of the UTF-8 sequence starting at `lead`, or 1 for a byte that starts none.
std::size_t sequence_length(std::string_view text, std::size_t at)
{
    // Plain char may be signed, so without the cast bytes from 0x80 up could compare as negative
    // and miss every range below.
    auto const lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    // A sequence cut off by the end of the text counts as a single byte.
    if (at + length > text.size())
        return 1;
    for (std::size_t i = 1; i < length; ++i) {
        // Continuation bytes have the form 10xxxxxx. On a mismatch only the lead byte is consumed,
        // so the next call looks at the following byte afresh.
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            return 1;
    }
    return length;
}

char const* camera_word(CameraWatchStatus::Camera camera)
{
    switch (camera) {
    case CameraWatchStatus::Camera::Closed:
        return "閉じている";
    case CameraWatchStatus::Camera::Open:
        return "開いている";
    case CameraWatchStatus::Camera::Unknown:
        return "分からない";
    }
    return "分からない";
}

char const* osc_word(CameraWatchStatus::Osc osc)
{
    switch (osc) {
    case CameraWatchStatus::Osc::Off:
        return "オフ";
    case CameraWatchStatus::Osc::Usable:
        return "使える";
    case CameraWatchStatus::Osc::Unknown:
        return "分からない";
    }
    return "分からない";
}

}

std::string osc_off_hint_text(Lang lang, OscOffNote note)
{
    // Both views point at string literals, so they stay valid after the switch. Each addition
    // carries its own separator, such as the leading space in English, and is therefore appended
    // as it is.
    std::string_view hint;
    std::string_view addition;
    switch (lang) {
    case Lang::Ja:
        hint = "VRChat の OSC がオフのようです。アクションメニュー → オプション → OSC → 有効 でオンにしてください";
        addition = "（オフのままでも、カメラを自分で開いてシャッターを押せば録れます）";
        break;
    case Lang::En:
        hint = "VRChat's OSC seems to be off. Please turn it on in Action Menu → Options → OSC → Enabled";
        addition = " (Even with it off, you can record by opening the camera yourself and pressing the shutter)";
        break;
    case Lang::Ko:
        hint = "VRChat의 OSC가 꺼져 있는 것 같아요. 액션 메뉴 → 옵션 → OSC → 활성화됨에서 켜 주세요";
        addition = "(꺼져 있어도 카메라를 직접 열고 셔터를 누르면 녹화할 수 있어요)";
        break;
    case Lang::ZhHant:
        hint = "VRChat 的 OSC 似乎是關閉的。請在動作選單 → 選項 → OSC → 已啟用 開啟";
        addition = "（即使維持關閉，自己打開相機並按下快門也能錄影）";
        break;
    }
    std::string text(hint);
    if (note == OscOffNote::With)
        text += addition;
    return text;
}

std::string osc_off_hint_text(EngineState const& state, Lang lang)
{
    auto const* target = state.capture.target();
    // The target may be null, in which case only the window capture setting can allow the note.
    bool const may_record = (target && target->local) || state.settings.allow_window_capture;
    return osc_off_hint_text(lang, may_record && !state.session.osc.log_only_errors ? OscOffNote::With : OscOffNote::Without);
}

std::string shutter_hint_text(Lang lang, std::optional<std::string_view> hotkey_label)
{
    if (hotkey_label) {
        // "  F9 " gives first = 2 and last = 3, so the label becomes "F9". A label of nothing but
        // whitespace finds no first character and falls through to the fixed texts.
        auto const first = hotkey_label->find_first_not_of(" \t\r\n\f\v");
        if (first != std::string_view::npos) {
            auto const last = hotkey_label->find_last_not_of(" \t\r\n\f\v");
            return format_message(lang, msg::then_press_shutter_or, { hotkey_label->substr(first, last - first + 1) });
        }
    }
    switch (lang) {
    case Lang::Ja:
        return "開いたら、シャッターを押すと 3 秒録画します";
    case Lang::En:
        return "Then press the shutter to record 3 seconds";
    case Lang::Ko:
        return "연 다음 셔터를 누르면 3초 동안 녹화해요";
    case Lang::ZhHant:
        return "打開後按下快門，就會錄影 3 秒";
    }
    return "Then press the shutter to record 3 seconds";
}

std::string format_clock_hhmm(std::uint64_t unix_ms, std::int32_t offset_min)
{
    // The sum is signed so that a negative offset can go below zero. For 30000 ms and an offset of
    // -1 minute, seconds is -30, floor_div gives minute -1, and adding 1440 yields 1439, shown as
    // 23:59. Truncating division would give 00:00.
    std::int64_t const seconds = static_cast<std::int64_t>(unix_ms / 1000) + std::int64_t { offset_min } * 60;
    std::int64_t minute_of_day = floor_div(seconds, 60) % 1440;
    if (minute_of_day < 0)
        minute_of_day += 1440;
    return fmt::format("{:02}:{:02}", minute_of_day / 60, minute_of_day % 60);
}

std::string ellipsize(std::string_view text)
{
    std::size_t end = 0;
    // Each round moves `end` past one whole sequence, so a multi-byte character isn't split.
    // "abcdefgh" becomes "abcdef…", and an empty text becomes "…".
    for (int count = 0; count < 6 && end < text.size(); ++count)
        end += sequence_length(text, end);
    std::string shortened(text.substr(0, end));
    shortened += "…";
    return shortened;
}

std::optional<std::string> camera_status_line(CameraWatchStatus const& last, CameraWatchStatus const& next,
    std::optional<std::uint16_t> oscquery_port, std::optional<std::string_view> error)
{
    // The port and the error text aren't part of the compared status, so a change in them alone
    // produces no line.
    if (last == next)
        return std::nullopt;
    std::string const port = oscquery_port ? std::to_string(*oscquery_port) : "?";
    using Read = CameraWatchStatus::Read;
    // A successful read without a mode gets the same line as nothing to read. This also guarantees
    // that `next.mode` holds a value where it is dereferenced below.
    if (next.read == Read::Nothing || (next.read == Read::Read && !next.mode))
        return std::string("[cam] カメラ: 分かりません（VRChat が動いていないか、OSCQuery のポートが分からない）");
    if (next.read == Read::Read) {
        std::string judgement = camera_word(next.camera);
        // An unsent mode is named only when the camera state is unknown; with a known state the
        // plain word stands.
        if (next.camera == CameraWatchStatus::Camera::Unknown && next.unsent_mode)
            judgement = fmt::format("分からない・送り残しの Mode {}", *next.unsent_mode);
        return fmt::format("[cam] カメラ: Mode {}（ツールの判断: {}）・OSCQuery {}", *next.mode, judgement, port);
    }
    // Only Read::Failed gets this far.
    return fmt::format("[cam] OSCQuery を読めません（ポート {}・ツールの判断: OSC {}）: {}", port, osc_word(next.osc),
        error ? *error : std::string_view("?"));
}

void camera_status_text(CameraWatchStatus& last, CameraWatchStatus const& next,
    std::optional<std::uint16_t> oscquery_port, std::optional<std::string_view> error)
{
    auto line = camera_status_line(last, next, oscquery_port, error);
    if (!line)
        return;
    diag_log(*line);
    // `last` is updated only together with a logged line, so repeated calls with the same status
    // stay silent.
    last = next;
}

}
