// SPDX-License-Identifier: MIT
#include "app/vr/preview/popup_previews.h"

#include "app/vr/card_pictures/popup.h"
#include "app/vr/connection/panel_state.h"
#include "core/draw/png_file.h"

namespace velmarin::vr {

namespace {

// Shared by the compact popup and the tall dashboard card. `kind` carries its own underscores, so
// prefix "en" with "_popup_" and "notify_now" gives "en_popup_notify_now".
void save_popup(PreviewOutput const& output, std::string_view kind, std::string_view state, PopupCard const& card, bool tall)
{
    auto picture = draw_popup(card, output.lang, tall, PanelAction::none(), PanelAction::none());
    if (!picture)
        return;
    draw::save_sample_png(output.folder, output.prefix + std::string(kind) + std::string(state), picture->image,
        picture->width, picture->height, output.report, output.problems);
}

}

void preview_popup(PreviewOutput const& output, std::string_view state, std::string_view title, std::string_view body,
    VrStatusView const& status, std::uint64_t now)
{
    // The panel starts empty, so nothing from an earlier sample shows in this one. The prompt has
    // to be opened before the content is composed, because the card is derived from the panel and
    // the status together.
    PanelState panel;
    open_capture_prompt(panel, status, title, body, now);
    PopupContent const content = compose_popup_content(panel, status);
    if (content.popup.card)
        save_popup(output, "_popup_", state, *content.popup.card, false);
}

void preview_popup_states(PreviewOutput const& output, std::string_view state, PopupCard const& card)
{
    save_popup(output, "_dashboard_", state, card, true);
}

}
