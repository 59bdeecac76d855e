// SPDX-License-Identifier: MIT
#include "app/vr/phone/phone_page.h"

#include "app/vr/common/day_times.h"
#include "app/vr/common/panel_texts.h"
#include "app/vr/feed/phone_entries.h"
#include "app/vr/phone/phone_texts.h"
#include "base/utf8.h"

#include <algorithm>
#include <string_view>

namespace velmarin::vr {

namespace {

using Code = PhoneAction::Code;
namespace st = phone_style;

// Lays out one phone page as flat lists of drawn items, pointer zones and video tiles, together
// with its scroll figures. build_phone_page pushes the background and then lets the model's
// current screen choose one of three builders, which read model and feed without changing them.
// Everything goes through Builder, which applies the clip in force to whatever is pushed. A list
// therefore sets the clip, pushes its rows and clears it again before the parts below it follow.
enum Align : std::uint8_t { left = 0,
    centre = 1,
    right = 2 };

// Works for each kind of item through its `rect` member, so a new kind needs one as well.
PixelRect item_rect(PhoneItem const& item)
{
    return std::visit([](auto const& kind) { return kind.rect; }, item.kind);
}

/// The page being built, the pressed action and the clip rect in force.
class Builder {
public:
    // m_pressed points into the model, which must outlive the builder.
    Builder(PhoneModel const& model, PhoneContext const& context)
        : m_pressed(model.pressed ? &*model.pressed : nullptr)
        , m_lang(context.lang)
    {
    }

    PhonePage page;

    std::string text(PhoneText which, std::string_view first = {}, std::string_view second = {}) const
    {
        return phone_text(which, m_lang, first, second);
    }

    // The payload counts too, so a held press on one group's row does not mark the other groups'
    // rows.
    bool is_pressed(PhoneAction const& action) const { return m_pressed && *m_pressed == action; }

    void set_clip(std::optional<PixelRect> clip) { m_clip = clip; }

    // An item wholly outside the clip is dropped. One that is partly inside keeps its full rect
    // and carries the clip along, so its layout does not change while it scrolls.
    void push_item(PhoneItem item)
    {
        if (m_clip && !draw::rect_intersect(item_rect(item), *m_clip))
            return;
        item.clip = m_clip;
        page.items.push_back(std::move(item));
    }

    void push_plate(PixelRect rect, std::int32_t radius, std::uint8_t style) { push_item({ PhonePlate { rect, radius, style }, {} }); }

    void push_text(std::string value, PixelRect rect, std::int32_t max_size, std::int32_t min_size, bool bold,
        std::uint8_t style, std::uint8_t alignment, bool wrap = false)
    {
        PhoneTextItem text;
        text.text = std::move(value);
        text.rect = rect;
        text.max_size = max_size;
        text.min_size = min_size;
        text.bold = bold;
        text.wrap = wrap;
        text.alignment = alignment;
        text.style = style;
        push_item({ std::move(text), {} });
    }

    void push_text_item(PhoneTextItem text) { push_item({ std::move(text), {} }); }

    // Unlike an item, a zone is itself cut to the clip, so the hidden part of a row takes no
    // press. A target row at y 1056, 92 high, in a viewport ending at 1096 gets a zone 40 high.
    void push_zone(PhoneAction action, PixelRect rect)
    {
        if (m_clip) {
            auto const cut = draw::rect_intersect(rect, *m_clip);
            if (!cut)
                return;
            rect = *cut;
        }
        page.zones.push_back({ std::move(action), rect });
    }

    // The tile keeps the whole frame next to the visible part, so the picture can be cut at the
    // edge of a list instead of being squeezed into what is left.
    void push_video_tile(std::string clip_id, std::string media_path, PixelRect frame, bool large)
    {
        PixelRect visible = frame;
        if (m_clip) {
            auto const cut = draw::rect_intersect(frame, *m_clip);
            if (!cut)
                return;
            visible = *cut;
        }
        page.tiles.push_back({ std::move(clip_id), std::move(media_path), frame, visible, large });
    }

    // A disabled button is still drawn but gets no zone, so it cannot be pressed. The pressed test
    // reads the action before it is moved into the zone.
    void push_button_if(std::string label, PixelRect rect, bool primary, bool enabled, PhoneAction action)
    {
        push_item({ PhoneButton { std::move(label), rect, primary, enabled, is_pressed(action) }, {} });
        if (enabled)
            push_zone(std::move(action), rect);
    }

    void push_button(std::string label, PixelRect rect, bool primary, PhoneAction action)
    {
        push_button_if(std::move(label), rect, primary, true, std::move(action));
    }

private:
    PhoneAction const* m_pressed;
    Lang m_lang;
    std::optional<PixelRect> m_clip;
};

void push_phone_header(Builder& b, PhoneModel const& model, PhoneContext const& context, std::string title)
{
    b.push_text(std::move(title), { 32, 12, 400, 48 }, 30, 22, true, st::secondary, left);
    if (model.detached)
        b.push_button(b.text(PhoneText::BackToHand), { 388, 10, 180, 52 }, false, PhoneAction::plain(Code::BackToHand));
    b.push_text(format_clock_time(context.now_ms, context.utc_offset_min), { 578, 12, 110, 48 }, 30, 22, true,
        st::secondary, right);
}

// The unsent button needs at least one loaded row; the close button keeps its place either way.
void push_phone_footer(Builder& b, PhoneFeed const& feed)
{
    if (feed.unsent_rows && !feed.unsent_rows->empty()) {
        b.push_button(b.text(PhoneText::Unsent, std::to_string(feed.unsent_rows->size())), { 32, 1160, 380, 96 }, true,
            PhoneAction::plain(Code::OpenSend));
    }
    b.push_button(b.text(PhoneText::Close), { 456, 1160, 232, 96 }, false, PhoneAction::plain(Code::ClosePhone));
}

/// The offset a list is drawn at: 0 for a negative scroll, at most `max_scroll`.
std::int32_t list_offset(std::int32_t scroll, std::int32_t max_scroll) { return scroll < 0 ? 0 : std::min(scroll, max_scroll); }

/// Every run of white space turned into one space, none at either end.
std::string collapse_white_space(std::string_view text)
{
    std::string out;
    bool pending_space = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t const length = utf8::sequence_length(text, at);
        char32_t const c = utf8::decode_at(text, at);
        if (utf8::is_white_space(c)) {
            // A space is only remembered here, and only once something has been written, which
            // drops leading white space. It is written before the next visible character, so
            // trailing white space is lost too: " a  b " becomes "a b".
            pending_space = !out.empty();
        } else {
            if (pending_space)
                out.push_back(' ');
            pending_space = false;
            out.append(text.substr(at, length));
        }
        // Steps over the whole UTF-8 sequence, so a character of several bytes is never split.
        at += length;
    }
    return out;
}

std::optional<std::string> shown_caption(ClipRow const& row)
{
    if (!row.caption)
        return std::nullopt;
    // A caption with nothing left after strip_emoji counts as no caption, which saves the callers
    // an empty text item.
    std::string text = strip_emoji(*row.caption);
    if (text.empty())
        return std::nullopt;
    return text;
}

// One form for the group rows and the closing "just me" row, so that a single loop draws both.
struct TargetRow {
    std::string name;
    std::string sub;
    PhoneAction action;
    bool checked { false };
};

void build_send(Builder& b, PhoneModel const& model, PhoneSendScreen const& send, PhoneFeed const& feed, PhoneContext const& context)
{
    push_phone_header(b, model, context, b.text(PhoneText::ProductName));
    b.push_text(b.text(PhoneText::SendTitle), { 32, 72, 656, 72 }, 46, 30, true, st::text, left);

    PixelRect const box { 40, 156, 640, 360 };
    // Stays null when the chosen clip is no longer among the unsent rows; the page then shows the
    // empty box and Send is disabled.
    ClipRow const* selected = nullptr;
    if (send.selected_clip && feed.unsent_rows) {
        for (auto const& row : *feed.unsent_rows) {
            if (row.id == *send.selected_clip) {
                selected = &row;
                break;
            }
        }
    }
    if (selected) {
        b.push_item({ PhonePoster { selected->sub_url.value_or(""), b.text(PhoneText::PosterPlaceholder), box }, {} });
        b.push_video_tile(selected->id, selected->main_url, box, true);
        b.push_text(format_clock_time(slot_start_ms(*selected, false, 0), context.utc_offset_min), { 56, 460, 160, 44 }, 30,
            24, true, st::text, left);
    } else {
        b.push_plate(box, 24, st::empty_box);
        // An empty list means "no clip" only once it is newer than the version the screen opened
        // with. Until then the answer is still on its way and the text says loading.
        bool const no_clip = feed.unsent_rows && feed.unsent_rows->empty() && feed.unsent_version > send.seen_unsent_version;
        b.push_text(b.text(no_clip ? PhoneText::NoClip : PhoneText::Loading), box, 32, 24, false, st::secondary, centre);
    }

    PixelRect const viewport { 32, 536, 656, 560 };
    std::vector<TargetRow> rows;
    // Without groups no row is made at all, not even "just me", and the message takes the place of
    // the list.
    if (!feed.groups) {
        b.push_text(b.text(feed.groups_failed ? PhoneText::LoadFailed : PhoneText::Loading), viewport, 32, 24, false,
            st::secondary, centre);
    } else {
        for (auto const& group : *feed.groups) {
            std::string sub = group.members.size() == 1 ? b.text(PhoneText::OneMember) : b.text(PhoneText::Members, std::to_string(group.members.size()));
            rows.push_back({ strip_emoji(group.name), std::move(sub), PhoneAction::pick_group(group.id),
                send.targets.contains(group.id) });
        }
        rows.push_back({ b.text(PhoneText::JustMe), b.text(PhoneText::JustMeDetail), PhoneAction::plain(Code::PickSelf),
            send.just_me });
    }

    // Rows are 104 apart: 92 of plate and 12 of gap. The gap after the last row is not scrolled
    // to, so 572 is the viewport's 560 plus 12. Eight rows give 832 - 572 = 260, which puts the
    // last row at y 1004 and its end at 1096, the viewport's bottom.
    std::int32_t const max_scroll = std::max<std::int32_t>(0, std::int32_t(rows.size()) * 104 - 572);
    b.page.max_scroll = max_scroll;
    // Only the drawn offset is limited; the model's scroll stays as it is, and the page carries
    // max_scroll for its user.
    std::int32_t const offset = list_offset(model.scroll, max_scroll);
    b.page.scroll_area = viewport;
    b.set_clip(viewport);
    // After a failure the rows and Send work again, so the choice can be changed and sent once
    // more.
    bool const busy = send.step == SendStep::Sending || send.step == SendStep::Sent;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto const& row = rows[i];
        std::int32_t const y = 536 - offset + 104 * std::int32_t(i);
        b.push_plate({ 32, y, 656, 92 }, 20, b.is_pressed(row.action) ? st::pressed : st::plain);
        b.push_text(row.name, { 56, y + 8, 516, 48 }, 36, 24, true, st::text, left);
        b.push_text(row.sub, { 56, y + 54, 516, 32 }, 26, 18, false, st::secondary, left);
        b.push_item({ PhoneCheck { { 596, y + 18, 56, 56 }, row.checked }, {} });
        if (!busy)
            b.push_zone(row.action, { 32, y, 656, 92 });
    }
    // The status line starts at 1100, below the viewport's end at 1096, and would be dropped if
    // the clip were still set.
    b.set_clip(std::nullopt);

    PixelRect const status { 32, 1100, 656, 44 };
    switch (send.step) {
    case SendStep::Choose:
        // Waits for the default targets; before that an empty choice only means that the feed has
        // not answered.
        if (send.defaults_applied && !send.just_me && send.targets.empty())
            b.push_text(b.text(PhoneText::ChooseTargets), status, 30, 20, true, st::secondary, centre);
        break;
    case SendStep::Sending: b.push_text(b.text(PhoneText::Sending), status, 30, 20, true, st::secondary, centre); break;
    case SendStep::Sent: b.push_text(b.text(PhoneText::Sent), status, 30, 20, true, st::success, centre); break;
    case SendStep::Failed: b.push_text(b.text(PhoneText::SendFailed), status, 30, 20, true, st::failure, centre); break;
    }

    // Later is refused only during the sending itself; after Sent or Failed it still leads away
    // from the screen.
    b.push_button_if(b.text(PhoneText::Later), { 32, 1152, 250, 96 }, false, send.step != SendStep::Sending,
        PhoneAction::plain(Code::SendLater));
    // Needs a clip that is still listed, no sending under way or done, and somewhere to send it.
    bool const can_send = selected && !busy && (send.just_me || !send.targets.empty());
    b.push_button_if(b.text(PhoneText::Send), { 306, 1152, 382, 96 }, true, can_send, PhoneAction::plain(Code::SendClip));
}

/// The member's latest row of the day log: greatest `posted_at`, the later row on a tie.
ClipRow const* latest_clip_of(std::vector<ClipRow> const* log, std::string const& member_id)
{
    if (!log)
        return nullptr;
    ClipRow const* found = nullptr;
    for (auto const& row : *log) {
        if (row.user_id == member_id && (!found || row.posted_at >= found->posted_at))
            found = &row;
    }
    return found;
}

void build_today(Builder& b, PhoneModel const& model, PhoneFeed const& feed, PhoneContext const& context)
{
    push_phone_header(b, model, context, b.text(PhoneText::TodayTitle));
    if (!feed.groups) {
        b.push_text(b.text(feed.groups_failed ? PhoneText::LoadFailed : PhoneText::Loading), { 32, 168, 656, 976 }, 32, 24,
            false, st::secondary, centre);
        push_phone_footer(b, feed);
        return;
    }
    auto const& groups = *feed.groups;
    // The index is checked again because the page indexes the groups with it below and the model
    // may be older than the feed.
    if (groups.empty() || model.group_index >= groups.size()) {
        b.push_text(b.text(PhoneText::NoGroups), { 52, 400, 616, 240 }, 34, 24, false, st::secondary, centre, true);
        push_phone_footer(b, feed);
        return;
    }
    FeedGroup const& group = groups[model.group_index];
    // With a single group the arrows are drawn disabled, so the name keeps its place.
    bool const can_switch = groups.size() >= 2;
    b.push_button_if("‹", { 32, 72, 88, 88 }, false, can_switch, PhoneAction::plain(Code::GroupPrev));
    b.push_text(strip_emoji(group.name), { 132, 72, 456, 88 }, 42, 26, true, st::text, centre);
    b.push_button_if("›", { 600, 72, 88, 88 }, false, can_switch, PhoneAction::plain(Code::GroupNext));

    // A null log means not loaded, which differs from a loaded log without rows: only the former
    // brings the message below. The members are listed in both cases.
    std::vector<ClipRow> const* log = nullptr;
    if (auto it = feed.today_logs.find(group.id); it != feed.today_logs.end())
        log = &it->second;
    std::int32_t shift = 0;
    if (!log) {
        b.push_text(b.text(feed.failed_today_logs.contains(group.id) ? PhoneText::LoadFailed : PhoneText::Loading),
            { 32, 168, 656, 80 }, 30, 22, false, st::secondary, centre);
        // Makes room for the message: the grid then starts at 248 instead of 168.
        shift = 80;
    }
    std::optional<std::int64_t> now_start;
    if (auto it = feed.now_starts.find(group.id); it != feed.now_starts.end())
        now_start = it->second;

    // Two passes put the user's own tile first and leave the others in group order. Without a
    // known own id the first pass adds nobody and the second everybody. The pointers lead into the
    // feed's group and last only as long as it is unchanged.
    std::vector<FeedMember const*> members;
    for (auto const& member : group.members) {
        if (feed.self_id && member.id == *feed.self_id)
            members.push_back(&member);
    }
    for (auto const& member : group.members) {
        if (!feed.self_id || member.id != *feed.self_id)
            members.push_back(&member);
    }

    PixelRect const viewport { 32, 168, 656, 976 };
    b.page.scroll_area = viewport;
    b.set_clip(viewport);
    // Two tiles a row, rounded up: five members take three rows.
    std::int32_t const rows = (std::int32_t(members.size()) + 1) / 2;
    // Rows are 289 apart, 269 of tile and 20 of gap, and the last gap is not scrolled to: 996 is
    // the viewport's 976 plus 20. Four rows give 1156 - 996 = 160, so the last tile ends at 1144,
    // the viewport's bottom.
    std::int32_t const max_scroll = std::max<std::int32_t>(0, rows * 289 - 996);
    b.page.max_scroll = max_scroll;
    std::int32_t const offset = list_offset(model.scroll, max_scroll);
    for (std::size_t k = 0; k < members.size(); ++k) {
        FeedMember const& member = *members[k];
        // Even places go left at x 32, odd ones right at x 372. The fourth member (k = 3) lies at
        // x 372, y 457 when nothing is shifted or scrolled.
        std::int32_t const x = 32 + 340 * std::int32_t(k % 2);
        std::int32_t const y = 168 + shift + 289 * std::int32_t(k / 2) - offset;
        ClipRow const* row = latest_clip_of(log, member.id);
        // A member without a clip gets a quiet plate and a name but no zone, as there is nothing
        // to open.
        if (!row) {
            b.push_plate({ x, y, 316, 177 }, 20, st::quiet);
            b.push_text(strip_emoji(member.name), { x, y + 183, 316, 46 }, 30, 20, false, st::secondary, left);
            continue;
        }
        PixelRect const frame { x, y, 316, 177 };
        b.push_item({ PhonePoster { row->sub_url.value_or(""), b.text(PhoneText::PosterPlaceholder), frame }, {} });
        b.push_video_tile(row->id, row->main_url, frame, false);
        // Kept in a variable because the pressed test needs it before the zone takes it over by
        // move at the end of the loop.
        PhoneAction open = PhoneAction::open_clip(row->id);
        // The pressed mark is a strip over the lowest 8 pixels of the 177 high picture, so the
        // picture stays visible.
        if (b.is_pressed(open))
            b.push_plate({ x, y + 169, 316, 8 }, 0, st::primary);
        b.push_text(strip_emoji(member.name), { x, y + 183, 216, 46 }, 30, 20, true, st::text, left);
        b.push_text(format_clock_time(slot_start_ms(*row, now_start.has_value(), now_start.value_or(0)), context.utc_offset_min),
            { x + 220, y + 183, 96, 46 }, 28, 20, false, st::secondary, right);
        if (auto caption = shown_caption(*row)) {
            PhoneTextItem text;
            // The caption has a single line of 32 pixels here, so its line breaks are turned into
            // spaces first. Equal largest and smallest sizes keep the text from being shrunk to
            // fit.
            text.text = collapse_white_space(*caption);
            text.rect = { x, y + 233, 316, 32 };
            text.max_size = 24;
            text.min_size = 24;
            text.style = st::secondary;
            text.ignore_overflow = true;
            b.push_text_item(std::move(text));
        }
        // One zone covers picture, name and caption, so pressing any of them opens the clip.
        b.push_zone(std::move(open), { x, y, 316, 269 });
    }
    // The footer at y 1160 lies below the viewport and would be dropped under the clip.
    b.set_clip(std::nullopt);
    push_phone_footer(b, feed);
}

void build_clip(Builder& b, PhoneModel const& model, std::string const& clip_id, PhoneFeed const& feed, PhoneContext const& context)
{
    push_phone_header(b, model, context, b.text(PhoneText::TodayTitle));
    b.push_button("‹ " + b.text(PhoneText::Back), { 32, 72, 200, 88 }, false, PhoneAction::plain(Code::CloseClip));
    // The screen holds only an id, so the clip is looked up for each page. If the feed no longer
    // has it, the page offers just the ways back and out.
    ClipRow const* row = find_phone_entry(feed, clip_id);
    if (!row) {
        b.push_text(b.text(PhoneText::NoClip), { 32, 400, 656, 100 }, 34, 24, false, st::secondary, centre);
        b.push_button(b.text(PhoneText::Close), { 32, 1160, 656, 96 }, false, PhoneAction::plain(Code::ClosePhone));
        return;
    }
    b.push_text(strip_emoji(row->user_name), { 252, 72, 326, 88 }, 36, 22, true, st::text, left);

    // The group supplies the clip's time and its neighbours. Without one the clip is still shown,
    // but with no time or position and with both arrows disabled.
    FeedGroup const* group = nullptr;
    if (feed.groups && model.group_index < feed.groups->size())
        group = &(*feed.groups)[model.group_index];
    if (group) {
        std::optional<std::int64_t> now_start;
        if (auto it = feed.now_starts.find(group->id); it != feed.now_starts.end())
            now_start = it->second;
        b.push_text(format_clock_time(slot_start_ms(*row, now_start.has_value(), now_start.value_or(0)), context.utc_offset_min),
            { 578, 72, 110, 88 }, 30, 22, false, st::secondary, right);
    }

    PixelRect const media { 40, 176, 640, 360 };
    b.push_item({ PhonePoster { row->sub_url.value_or(""), b.text(PhoneText::PosterPlaceholder), media }, {} });
    b.push_video_tile(row->id, row->main_url, media, true);
    b.page.media_area = media;
    if (auto caption = shown_caption(*row)) {
        PhoneTextItem text;
        // Unlike on the today screen, the caption keeps its line breaks, as it may wrap here.
        text.text = std::move(*caption);
        text.rect = { 40, 544, 640, 76 };
        text.max_size = 28;
        text.min_size = 28;
        text.style = st::text;
        text.wrap = true;
        text.ignore_overflow = true;
        b.push_text_item(std::move(text));
    }

    std::vector<ClipRow> const* log = nullptr;
    if (group) {
        if (auto it = feed.today_logs.find(group->id); it != feed.today_logs.end())
            log = &it->second;
    }
    // Stays empty when the group's log is missing or does not hold the clip. It is tested before
    // each use below, which keeps the arrows disabled and the position text away.
    std::optional<std::size_t> index;
    if (log) {
        for (std::size_t i = 0; i < log->size(); ++i) {
            if ((*log)[i].id == row->id) {
                index = i;
                break;
            }
        }
    }
    b.push_button_if("‹", { 32, 624, 140, 96 }, false, index && *index > 0, PhoneAction::plain(Code::PrevClip));
    if (index) {
        // The place is shown counted from 1: index 0 in a log of three is given as 1 and 3.
        b.push_text(b.text(PhoneText::Position, std::to_string(*index + 1), std::to_string(log->size())),
            { 192, 624, 336, 96 }, 34, 24, false, st::secondary, centre);
    }
    b.push_button_if("›", { 548, 624, 140, 96 }, false, index && *index + 1 < log->size(), PhoneAction::plain(Code::NextClip));

    bool const own = feed.self_id && *feed.self_id == row->user_id;
    // A reaction given on this phone wins over the feed's until phone_model_fill_sample finds the
    // feed agreeing and drops it.
    std::uint8_t mine = row->my_reaction;
    if (auto it = model.pending_reactions.find(row->id); it != model.pending_reactions.end())
        mine = it->second;
    for (std::uint8_t k = 0; k < 6; ++k) {
        // Six kinds in two rows of three: kind 4 lies in column 1, row 1, at x 257, y 910.
        PixelRect const cell { 32 + 225 * (k % 3), 740 + 170 * (k / 3), 205, 150 };
        PhoneAction react = PhoneAction::react(k);
        bool const lit = k == mine;
        // The order matters: the user's reaction stays lit even while pressed, and the quiet look
        // of an own clip yields to both.
        std::uint8_t const plate = lit ? st::primary : b.is_pressed(react) ? st::pressed :
            own                                                            ? st::quiet :
                                                                             st::plain;
        b.push_plate(cell, 24, plate);
        PhoneTextItem glyph;
        glyph.text = std::string(reaction_glyph(k));
        glyph.rect = { cell.x, cell.y + 12, 205, 84 };
        glyph.max_size = 64;
        glyph.min_size = 40;
        glyph.emoji_face = true;
        glyph.alignment = centre;
        glyph.style = lit ? st::on_primary : st::text;
        b.push_text_item(std::move(glyph));
        // The feed's counts still include the old reaction, so a pending change moves one vote. If
        // the feed has the user on kind 1 with a count of 3 and kind 4 is pending with 0, the
        // cells show 2 and 1. Once both agree neither step applies, so nothing is counted twice.
        std::int64_t count = row->reaction_counts[k];
        if (k == row->my_reaction && k != mine)
            count = std::max<std::int64_t>(0, count - 1);
        if (k == mine && k != row->my_reaction)
            count += 1;
        // A count of 0 is left out rather than written.
        if (count != 0) {
            b.push_text(std::to_string(count), { cell.x, cell.y + 96, 205, 44 }, 30, 22, true,
                lit ? st::on_primary : st::secondary, centre);
        }
        // The user's own clip shows the reactions but takes none, so its cells get no zones.
        if (!own)
            b.push_zone(std::move(react), cell);
    }
    if (own)
        b.push_text(b.text(PhoneText::OwnClip), { 32, 1084, 656, 48 }, 28, 20, false, st::secondary, centre);
    b.push_button(b.text(PhoneText::Close), { 32, 1160, 656, 96 }, false, PhoneAction::plain(Code::ClosePhone));
}

}

// The background goes in before any screen's items and without a clip. The builder keeps a pointer
// into the model, which is only used during this call.
PhonePage build_phone_page(PhoneModel const& model, PhoneFeed const& feed, PhoneContext const& context)
{
    Builder b(model, context);
    b.push_plate({ 0, 0, phone_width, phone_height }, 0, st::background);
    std::visit(
        [&](auto const& screen) {
            using Screen = std::decay_t<decltype(screen)>;
            if constexpr (std::is_same_v<Screen, PhoneSendScreen>)
                build_send(b, model, screen, feed, context);
            else if constexpr (std::is_same_v<Screen, PhoneTodayScreen>)
                build_today(b, model, feed, context);
            else
                build_clip(b, model, screen.clip_id, feed, context);
        },
        model.screen);
    // The page is a member of a local object, so without the explicit move all its lists would be
    // copied.
    return std::move(b.page);
}

}
