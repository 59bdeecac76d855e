// SPDX-License-Identifier: MIT
#include "app/vr/phone/phone_texts.h"

#include "core/message_ids.h"

#include <array>

namespace velmarin::vr {

namespace {

using Four = std::array<std::string_view, 4>;

// Picks by the number of `lang`, so the order of each `Four` has to match the order of the `Lang`
// values. A number past the table gives the second entry, so a `lang` of 7 reads `words[1]`.
std::string_view pick(Four const& words, Lang lang)
{
    auto const index = static_cast<std::size_t>(lang);
    return index < words.size() ? words[index] : words[1];
}

// The switch has no default, so a compiler that warns about unhandled enum values can point at a
// newly added text. The last two cases have no catalog message and end in 0; `phone_text` answers
// them itself and doesn't ask here for them.
MessageId catalog_id(PhoneText text)
{
    switch (text) {
    case PhoneText::SendTitle: return msg::send_where_title;
    case PhoneText::JustMe: return msg::just_me;
    case PhoneText::JustMeDetail: return msg::just_me_detail;
    case PhoneText::Members: return msg::member_count;
    case PhoneText::OneMember: return msg::one_member;
    case PhoneText::Send: return msg::send_button;
    case PhoneText::Later: return msg::phone_later_button;
    case PhoneText::Sending: return msg::sending_text;
    case PhoneText::Sent: return msg::sent_text;
    case PhoneText::SendFailed: return msg::send_failed_retry;
    case PhoneText::ChooseTargets: return msg::choose_targets;
    case PhoneText::Loading: return msg::loading_text;
    case PhoneText::LoadFailed: return msg::could_not_load;
    case PhoneText::TodayTitle: return msg::todays_log_title;
    case PhoneText::NoGroups: return msg::no_groups_yet;
    case PhoneText::Unsent: return msg::unsent_count;
    case PhoneText::Back: return msg::back_word;
    case PhoneText::OwnClip: return msg::own_clip_note;
    case PhoneText::NoClip: return msg::no_clip_text;
    case PhoneText::BackToHand: return msg::back_to_hand;
    case PhoneText::Position: return msg::position_of_count;
    case PhoneText::Close: return msg::close_button;
    case PhoneText::ProductName:
    case PhoneText::PosterPlaceholder: break;
    }
    return 0;
}

}

// Two texts come from tables in this function and ignore `first` and `second`; the others are
// looked up in the message catalog.
std::string phone_text(PhoneText text, Lang lang, std::string_view first, std::string_view second)
{
    switch (text) {
    case PhoneText::ProductName:
        return std::string(pick(Four { "ヴェルマ", "Velmarin", "Velmarin", "Velmarin" }, lang));
    case PhoneText::PosterPlaceholder:
        return std::string(pick(Four { "動画", "Clip", "클립", "影片" }, lang));
    default:
        // Both arguments are handed over whatever the text needs: `Members` uses only {0}, while
        // `Position` uses {0} and {1}.
        return format_message(lang, catalog_id(text), { first, second });
    }
}

std::string_view reaction_glyph(std::uint8_t kind)
{
    // The views point at string literals, so a returned glyph stays valid for the whole run. The
    // position in the list is the reaction kind, so reordering it changes what existing kinds
    // show.
    static constexpr std::array<std::string_view, 6> glyphs { "❤", "😂", "😮", "🥺", "👏", "🔥" };
    return kind < glyphs.size() ? glyphs[kind] : std::string_view {};
}

}
