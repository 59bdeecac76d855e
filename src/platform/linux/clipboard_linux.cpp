// SPDX-License-Identifier: MIT
// The clipboard through GTK: the main thread owns the CLIPBOARD selection and answers the
// file-list targets from the list it keeps until another client takes the selection.
#include "platform/linux/shell/gtk_clipboard.h"

#include "base/utf8.h"
#include "platform/shell/main_thread.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

// Builds both clipboard texts in one pass over the paths, then hands them to GTK as callback data
// that is read when another program pastes. `set_gtk_clipboard_files` gives the `FileList` away
// once GTK accepts it; from then on `answer` reads it for paste requests and `forget` frees it
// when the selection is lost or replaced. The paths are converted before the clipboard is touched,
// so a bad path leaves the old contents in place.
static_assert(__linux__, "the GTK clipboard is built for Linux");

namespace velmarin::platform {

namespace {

struct FileList {
    std::string uri_list;
    std::string gnome_copied;
};

enum Target : guint {
    UriList = 1,
    GnomeCopiedFiles,
};

void answer(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data)
{
    auto const* list = static_cast<FileList const*>(data);
    auto const& text = info == UriList ? list->uri_list : list->gnome_copied;
    // The 8 is the bits per unit, which makes the length a count of bytes.
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, reinterpret_cast<guchar const*>(text.data()), static_cast<gint>(text.size()));
}

void forget(GtkClipboard*, gpointer data)
{
    delete static_cast<FileList*>(data);
}

}

Result<void> set_gtk_clipboard_files(std::vector<std::filesystem::path> const& paths)
{
    VELMARIN_ASSERT_MAIN_THREAD();
    auto list = std::make_unique<FileList>();
    // The verb comes first and a newline goes before each address, so this text ends without one,
    // while `uri_list` closes each line with CRLF.
    list->gnome_copied = "copy";
    for (auto const& path : paths) {
        auto const& text = path.native();
        if (!utf8::is_valid(text))
            return fail(std::string("パスを文字列にできません"));
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(text.c_str(), nullptr, &error);
        if (!uri) {
            std::string why = error ? error->message : "g_filename_to_uri";
            g_clear_error(&error);
            return fail("パスを文字列にできません: " + why);
        }
        list->uri_list += uri;
        list->uri_list += "\r\n";
        list->gnome_copied += "\n";
        list->gnome_copied += uri;
        g_free(uri);
    }
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard)
        return fail(std::string("クリップボードを開けません: ディスプレイがありません"));
    GtkTargetEntry const targets[] = {
        { const_cast<gchar*>("text/uri-list"), 0, UriList },
        { const_cast<gchar*>("x-special/gnome-copied-files"), 0, GnomeCopiedFiles },
    };
    auto* data = list.release();
    // GTK does not call `forget` when it refuses, so the list is freed here; after a success it
    // belongs to GTK.
    if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), answer, forget, data)) {
        delete data;
        return fail(std::string("クリップボードに載せられません: 選択を取れません"));
    }
    // Offered for as long as we own the selection; no clipboard manager takes it over.
    return {};
}

}
