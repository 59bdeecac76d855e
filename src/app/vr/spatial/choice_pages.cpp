// SPDX-License-Identifier: MIT
// The pages that ask the player to choose: the send sheet, a group's page with its members
// and invite code, the reasons for a report, and the yes/no question.
#include "app/vr/spatial/spatial_colours.h"
#include "app/vr/spatial/spatial_pages.h"
#include "app/vr/spatial/spatial_screen.h"
#include "app/vr/spatial/spatial_words.h"
#include "core/message_ids.h"

#include <algorithm>
#include <string>

namespace velmarin::vr {

namespace {

/// One row of the send sheet.
struct SendRow {
    // Only a view: for a group it points at the name held by the page, so a row must not outlive
    // the page it was made from.
    std::string_view name;
    std::string sub;
    bool chosen { false };
    std::optional<PanelAction> action; // none: no pointer target
};

// Maps a row index to its contents: indices below `groups.size()` are the groups in page order,
// and the one after them is the player alone. With 3 groups, rows 0 to 2 are groups and row 3 is
// "just me", which is why the page builder counts one row more than there are groups.
SendRow sheet_row(Lang lang, HomeScreenSheet const& page, std::size_t i)
{
    if (i < page.groups.size()) {
        SheetRow const& group = page.groups[i];
        // Exactly one member has a phrase of its own; other counts, 0 included, go through the
        // counted message.
        std::string sub = group.members == 1 ? std::string(words::pick(words::one_member, lang)) : format_message(lang, msg::member_count, { std::to_string(group.members) });
        std::optional<PanelAction> action;
        // An index that no payload can name leaves `action` empty, and the builder then draws the
        // row without a pointer target.
        if (auto const payload = entry_payload(i)) {
            action = PanelAction::page(PageAction::SheetGroup, *payload);
        }
        return { group.name, std::move(sub), group.chosen, action };
    }
    return { words::pick(words::just_me, lang), {}, page.self_chosen, PanelAction::page(PageAction::SheetSelf) };
}

// Picks the single status line by precedence: waiting hides a missing clip, and both hide the
// stage. Gives a pointer to the words, not the picked text, so that the caller can tell which
// message it got.
std::optional<std::pair<words::Words const*, Colour>> sheet_status(HomeScreenSheet const& page, bool any_group)
{
    if (page.waiting) {
        return std::pair { &words::loading, palette::muted };
    }
    if (page.clip_missing) {
        return std::pair { &words::no_clip, palette::muted };
    }
    switch (page.stage) {
    case 1:
        return std::pair { &words::sending, palette::white };
    case 2:
        return std::pair { &words::sent, palette::amber };
    case 3:
        return std::pair { &words::send_failed, palette::red };
    default:
        break;
    }
    // Stage 0 with a target chosen needs no hint, so it falls through to no status, as does a
    // stage outside 0 to 3.
    if (page.stage == 0 && !page.self_chosen && !any_group) {
        return std::pair { &words::choose_where, palette::muted };
    }
    return std::nullopt;
}

}

// Puts the title in the header list and the rest in the content list. `scroll` moves only the
// rows; the picture, the status and the two buttons stay where they are.
void build_sheet_page(SpatialView const& view, HomeScreenSheet const& page, UiList& header, UiList& content, std::int32_t scroll)
{
    Lang const lang = view.lang;
    ui_push_fit_text(
        header, words::pick(words::where_to_send, lang), { 376, 120, 1048, 96 }, 56, 40, true, palette::white, TextAlign::Left);
    picture_well(content, view, page.picture, { 376, 240, 480, 270 });

    bool const any_group = std::ranges::any_of(page.groups, &SheetRow::chosen);
    if (auto const status = sheet_status(page, any_group)) {
        // Comparing addresses singles out the "sent" message whatever the language, since
        // `sheet_status` returns the address of the word entry itself.
        ui_push_wrap_text(content, words::pick(*status->first, lang), { 376, 534, 480, 200 }, 44, 36, status->first == &words::sent,
            status->second, TextAlign::Left);
    }

    // Stage 3, a failed send, is left out on purpose of this test: the rows and the send button
    // stay usable, so the player can try again.
    bool const busy = page.stage == 1 || page.stage == 2 || page.waiting || page.clip_missing;
    ui_push_clip(content, PixelRect { 888, 232, 536, 452 });
    std::size_t const rows = page.groups.size() + 1;
    // The limit is 152 - 256 = -104: a row with `o` at 152 has its card from 128 to 232 and so
    // ends right at the top edge of the clip.
    for (std::size_t i = first_shown(scroll, 116, 152 - 256); i < rows; ++i) {
        // Worked out in 64 bits so that a long list cannot overflow before the range check.
        // Unscrolled, row 3 has 256 + 348 = 604 and its card fills 580 to 684, the clip's last
        // stretch; row 4 has 720, which is past 708, and ends the loop.
        std::int64_t const o64 = 256 + 116 * static_cast<std::int64_t>(i) - scroll;
        if (o64 > 708) {
            break;
        }
        auto const o = static_cast<std::int32_t>(o64);
        SendRow const row = sheet_row(lang, page, i);
        PixelRect const rect { 888, o - 24, 536, 104 };
        ui_push_round_rect(content, rect, 20, row.chosen ? palette::selected : palette::card);
        // Centred on the card: the card runs from `o` - 24 to `o` + 80 and the box from `o` - 4 to
        // `o` + 60, both with their middle at `o` + 28.
        PixelRect const box { 908, o - 4, 64, 64 };
        // The mark's face is taller than the box; it is centred on the box in a taller rect.
        PixelRect const mark { 908, o - 12, 64, 80 };
        if (row.chosen) {
            ui_push_round_rect(content, box, 14, palette::amber);
            ui_push_symbol(content, "✓", mark, 44, palette::amber_ink);
        } else {
            ui_push_round_rect(content, box, 14, palette::muted);
            // Covers all but a 4 pixel rim of the muted box, which leaves an outline. The fill has
            // to match the card colour of an unchosen row.
            ui_push_round_rect(content, { 912, o, 56, 56 }, 11, palette::card);
        }
        // Without a member count the name may run to 1408; with one it stops at 1208, where the
        // count's rect begins.
        ui_push_quiet_text(content, row.name, { 992, o - 24, row.sub.empty() ? 416 : 216, 104 }, 46, true, palette::white,
            TextAlign::Left, false);
        if (!row.sub.empty()) {
            ui_push_fit_text(content, row.sub, { 1208, o - 24, 200, 104 }, 40, 32, false, palette::muted, TextAlign::Right);
        }
        if (row.action) {
            ui_push_hit(content, rect, *row.action, !busy, 20);
        }
    }
    // Ends the clip, which reaches down to 684 only; the buttons below start at 780 and would be
    // cut away.
    ui_push_clip(content, std::nullopt);

    // Only a send under way blocks this button. While the page waits, lacks its clip or has
    // finished sending, the player can still leave.
    ui_button(content, words::pick(words::later, lang), { 928, 780, 220, 104 },
        page.stage == 1 ? ButtonStyle::Disabled : ButtonStyle::Secondary, PanelAction::page(PageAction::Later));
    bool const can_send = !busy && (page.self_chosen || any_group);
    ui_button(content, words::pick(words::send, lang), { 1164, 780, 260, 104 },
        can_send ? ButtonStyle::Primary : ButtonStyle::Disabled, PanelAction::page(PageAction::Send));
}

std::string link_without_scheme(std::string const& link)
{
    std::size_t const first = link.find("://");
    if (first == std::string::npos) {
        return link;
    }
    std::size_t const start = first + 3;
    std::size_t const second = link.find("://", start);
    return link.substr(start, second == std::string::npos ? std::string::npos : second - start);
}

// The left column holds the invite, as a code or as a notice when there is no link; the right
// column holds the members, the one part that `scroll` moves, above the fixed leave button.
void build_group_page(SpatialView const& view, HomeScreenGroup const& page, UiList& header, UiList& content, std::int32_t scroll)
{
    Lang const lang = view.lang;
    ui_back_button(header, lang);
    ui_push_quiet_text(header, page.title, { 592, 120, 832, 96 }, 56, true, palette::white, TextAlign::Left, false);

    PixelRect const square { 376, 240, 384, 384 };
    if (page.invite_link) {
        // The code is inset by 8 on each side (384 - 16 = 368), so a white rim stays around it; QR
        // readers rely on a light margin.
        ui_push_round_rect(content, square, 16, rgb(0xFFFFFF));
        content.items.emplace_back(DrawQr { .text = *page.invite_link, .rect = { 384, 248, 368, 368 } });
        ui_push_wrap_text(content, words::pick(words::invite_scan_hint, lang), { 376, 636, 384, 112 }, 34, 28, false,
            palette::white, TextAlign::Left);
        ui_push_quiet_text(content, link_without_scheme(*page.invite_link), { 376, 752, 384, 48 }, 32, false, palette::muted,
            TextAlign::Left, false);
    } else {
        ui_push_round_rect(content, square, 16, palette::card);
        ui_push_wrap_text(
            content, words::pick(words::invite_on_pc, lang), { 400, 240, 336, 384 }, 40, 32, false, palette::muted, TextAlign::Centre);
    }
    ui_push_wrap_text(
        content, words::pick(words::groups_on_pc, lang), { 376, 804, 384, 84 }, 30, 26, false, palette::muted, TextAlign::Left);
    ui_push_fit_text(content, format_message(lang, msg::group_members_heading, { std::to_string(page.members.size()) }),
        { 800, 240, 624, 56 }, 42, 34, true, palette::white, TextAlign::Left);

    ui_push_clip(content, PixelRect { 800, 304, 624, 468 });
    // A card with `m` at -104 spans 200 to 304 and ends at the clip's top edge, hence the limit.
    for (std::size_t i = first_shown(scroll, 116, -104); i < page.members.size(); ++i) {
        // Counted from the clip's top at 304, unlike the send sheet's `o`. Unscrolled, row 4 has
        // 464 and shows its top 4 pixels; row 5 has 580, past the clip's height of 468, and ends
        // the loop.
        std::int64_t const m64 = 116 * static_cast<std::int64_t>(i) - scroll;
        if (m64 > 468) {
            break;
        }
        auto const m = static_cast<std::int32_t>(m64);
        MemberRow const& member = page.members[i];
        ui_push_round_rect(content, { 800, m + 304, 624, 104 }, 20, palette::card);
        ui_push_quiet_text(content, member.name, { 820, m + 304, 368, 104 }, 44, true, palette::white, TextAlign::Left, false);
        PixelRect const side { 1212, m + 312, 200, 88 };
        // Tested before `blocked`, so the player's own row never offers a block button.
        if (member.is_me) {
            ui_push_fit_text(content, words::pick(words::me, lang), side, 40, 32, false, palette::muted, TextAlign::Centre);
        } else if (member.blocked) {
            // The payload is made from the index in `page.members`, not from the place on screen,
            // so scrolling does not change whom a press names.
            ui_push_fit_text(content, words::pick(words::blocked, lang), side, 38, 30, false, palette::muted, TextAlign::Centre);
        } else if (auto const payload = entry_payload(i)) {
            ui_button(content, words::pick(words::block, lang), side, ButtonStyle::Secondary,
                PanelAction::page(PageAction::Block, *payload));
        } else {
            // Past the last index a payload can name: the button is shown but takes no press.
            ui_button_face(content, words::pick(words::block, lang), side, ButtonStyle::Secondary);
        }
    }
    ui_push_clip(content, std::nullopt);
    ui_button(content, words::pick(words::leave_group, lang), { 800, 788, 624, 96 }, ButtonStyle::Danger,
        PanelAction::page(PageAction::Leave));
}

void build_report_page(SpatialView const& view, UiList& header, UiList& content)
{
    Lang const lang = view.lang;
    ui_back_button(header, lang);
    ui_push_fit_text(header, words::pick(words::report_reason_title, lang), { 592, 120, 832, 96 }, 56, 40, true, palette::white,
        TextAlign::Left);
    // The order is part of the meaning: a press sends the index in this array as its payload.
    // Reordering changes what a button reports, and the loop's 6 must follow the number of
    // entries.
    static constexpr MessageId reasons[] = {
        msg::report_reason_privacy,
        msg::report_reason_rights,
        msg::report_reason_sexual,
        msg::report_reason_minor,
        msg::report_reason_harassment,
        msg::report_reason_other,
    };
    // Fills two columns row by row: `i` = 3 lands at x 376 + 536 = 912 and y 248 + 136 = 384. The
    // last row ends at 632, above the note at 656.
    for (std::int32_t i = 0; i < 6; ++i) {
        ui_choice_button_wrap(content, message_text(lang, reasons[i]), { 376 + 536 * (i % 2), 248 + 136 * (i / 2), 512, 112 },
            true, PanelAction::page(PageAction::ReportReason, static_cast<std::uint8_t>(i)));
    }
    ui_push_wrap_text(
        content, words::pick(words::report_effect, lang), { 376, 656, 1048, 232 }, 38, 32, false, palette::muted, TextAlign::Left);
}

// Draws the question by `ask_stage`: 1 is waiting, 2 done, 3 already reported and 4 failed; other
// values show the plain question with both buttons live.
void build_ask_page(SpatialView const& view, HomeScreenAsk const& page, UiList& header, UiList& content)
{
    Lang const lang = view.lang;
    ui_push_quiet_text(header, page.question, { 376, 120, 1048, 96 }, 52, true, palette::white, TextAlign::Left, false);
    ui_push_wrap_text(content, page.body, { 376, 248, 1048, 220 }, 44, 34, false, palette::white, TextAlign::Left);
    if (page.ask_stage == 2 || page.ask_stage == 3) {
        std::string_view const done = page.ask_stage == 2 ? std::string_view(page.done_text) : words::pick(words::already_reported, lang);
        ui_push_wrap_text(content, done, { 376, 504, 1048, 112 }, 46, 36, true, palette::amber, TextAlign::Centre);
        // Sends the same action as the cancel button, so closing a finished question and declining
        // an open one arrive alike.
        ui_button(content, words::pick(words::back, lang), { 700, 640, 400, 112 }, ButtonStyle::Secondary,
            PanelAction::page(PageAction::AskNo));
        return;
    }
    // Both buttons are disabled while the answer is pending, so it cannot be given twice. After a
    // failure (stage 4) they are live again.
    bool const waiting = page.ask_stage == 1;
    ui_button(content, words::pick(words::cancel, lang), { 484, 504, 400, 112 },
        waiting ? ButtonStyle::Disabled : ButtonStyle::Secondary, PanelAction::page(PageAction::AskNo));
    ui_button_wrap(content, page.yes_label, { 916, 504, 400, 112 }, waiting ? ButtonStyle::Disabled : ButtonStyle::Danger,
        PanelAction::page(PageAction::AskYes));
    if (waiting) {
        ui_push_wrap_text(
            content, words::pick(words::one_moment, lang), { 376, 648, 1048, 120 }, 40, 32, false, palette::white, TextAlign::Centre);
    } else if (page.ask_stage == 4) {
        ui_push_wrap_text(
            content, words::pick(words::could_not_do, lang), { 376, 648, 1048, 120 }, 40, 32, false, palette::red, TextAlign::Centre);
    }
}

}
