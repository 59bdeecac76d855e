// SPDX-License-Identifier: MIT
#include "app/vr/wrist/notice_kinds.h"

#include <array>

namespace velmarin::vr {

namespace {

// Looks up a notice kind's log name, rank and dot colour in one table, and its vibration in a
// switch over fixed pulse lists. The lookups keep no state; only the rank of a failure also
// depends on time. The value 255 in the table marks "no rank" or "no dot" and comes out as an
// empty optional.
constexpr std::uint8_t unranked = 255;
constexpr std::uint8_t no_dot = 255;

struct KindRow {
    std::string_view name;
    std::uint8_t rank;
    std::uint8_t dot;
};

// Indexed by the numeric value of NoticeKind, so the rows must stay in the enum's order. Two kinds
// may share a rank; the chooser then keeps the one it collected first.
constexpr std::array<KindRow, notice_kind_count> kinds = { {
    { "録画中", 0, 2 },
    { "札を試す", 1, 0 },
    { "撮れませんでした", 2, 2 },
    { "確認待ち", 3, 3 },
    { "送り先", 4, 4 },
    { "シャッター待ち", 5, 0 },
    { "今だ！", 6, 1 },
    { "定期の通知", 7, 0 },
    { "最初の 1 本", 7, 0 },
    { "送りました", 9, 0 },
    { "撮れました", 9, 0 },
    { "撮れる", 11, no_dot },
    { "呼び出したいまの状態", unranked, no_dot },
    { "鳥のナビ", 10, no_dot },
} };

constexpr HapticPulse double_tap[] = { { 0, 0.1F, 0.6F }, { 200, 0.1F, 0.6F } };
constexpr HapticPulse long_buzz[] = { { 0, 0.3F, 0.8F } };
constexpr HapticPulse single_tap[] = { { 0, 0.1F, 0.6F } };
constexpr HapticPulse triple_tap[] = { { 0, 0.08F, 0.7F }, { 150, 0.08F, 0.7F }, { 300, 0.08F, 0.7F } };
constexpr HapticPulse tick[] = { { 0, 0.03F, 0.5F } };

// A value outside the enum reads the CanCapture row instead of running past the table.
std::size_t index_of(NoticeKind kind)
{
    auto const index = static_cast<std::size_t>(kind);
    return index < notice_kind_count ? index : static_cast<std::size_t>(NoticeKind::CanCapture);
}

}

std::string_view notice_kind_name(NoticeKind kind) { return kinds[index_of(kind)].name; }

std::optional<std::uint8_t> notice_rank(NoticeKind kind, std::uint64_t notice_time, std::uint64_t now)
{
    std::uint8_t const rank = kinds[index_of(kind)].rank;
    if (rank == unranked) {
        return std::nullopt;
    }
    // The age decides here, not the table's 2: at 19,999 ms a failure ranks 2, at 20,000 ms it
    // ranks 8. A notice time ahead of `now` counts as age 0.
    if (kind == NoticeKind::Failed) {
        std::uint64_t const age = now > notice_time ? now - notice_time : 0;
        return age < failure_urgent_ms ? 2 : 8;
    }
    return rank;
}

std::span<HapticPulse const> notice_haptic_pattern(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::TryCard:
    case NoticeKind::Scheduled:
    case NoticeKind::FirstClip:
        return double_tap;
    case NoticeKind::Failed:
        return long_buzz;
    case NoticeKind::AwaitingReview:
    case NoticeKind::SendTarget:
        return single_tap;
    case NoticeKind::NowAlert:
        return triple_tap;
    case NoticeKind::Sent:
    case NoticeKind::Captured:
        return tick;
    default:
        return {};
    }
}

std::optional<std::uint8_t> notice_dot_color(NoticeKind kind)
{
    std::uint8_t const dot = kinds[index_of(kind)].dot;
    if (dot == no_dot) {
        return std::nullopt;
    }
    return dot;
}

std::string_view send_target_row_name(SendTargetRow const& row)
{
    switch (row.kind) {
    case SendTargetRow::Kind::Loading:
        return "読み込み中";
    case SendTargetRow::Kind::ChooseOnScreen:
        return "画面で選ぶ";
    case SendTargetRow::Kind::OnlyMe:
        return "自分だけ";
    case SendTargetRow::Kind::PreviousOne:
        return "前回の 1 か所";
    case SendTargetRow::Kind::PreviousSame:
        return "前回と同じ複数";
    }
    return "読み込み中";
}

}
