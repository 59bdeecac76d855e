// SPDX-License-Identifier: MIT
// Downloads from the XDG user folders file, the file manager over D-Bus
// (org.freedesktop.FileManager1) and folders opened through GIO's default handlers.
#include "platform/file_manager.h"

#include "platform/env.h"

#include <gio/gio.h>

#include <fstream>
#include <string>

// Finds the downloads folder and asks the desktop's file manager to show a file. The folder comes
// from the first usable line of user-dirs.dirs, with ~/Downloads as the fallback. Showing a file
// turns its path into a URI and makes one blocking D-Bus call with a time limit. GLib failures
// become result texts through one helper, which also frees the error.
static_assert(__linux__, "the file manager link is built for Linux");

namespace velmarin::platform {

namespace {

constexpr int show_items_timeout_ms = 2'000;

// Takes the message out and frees the error, leaving the caller's pointer null. `what` serves as
// the text when GLib set no error.
std::string take_error(GError*& error, char const* what)
{
    std::string text = error ? error->message : what;
    g_clear_error(&error);
    return text;
}

// The value of `XDG_DOWNLOAD_DIR="..."` with "$HOME" expanded, as xdg-user-dirs writes it.
std::optional<std::filesystem::path> download_line(std::string const& line, std::string const& home)
{
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(key))
        return std::nullopt;
    std::string value = line.substr(key.size());
    // The size check comes first because a lone quote is both front and back, and the size minus 2
    // below would wrap around.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    value = value.substr(1, value.size() - 2);
    // With home "/home/me", "$HOME/Files" becomes "/home/me/Files"; 5 is the length of "$HOME".
    if (value.starts_with("$HOME"))
        value = home + value.substr(5);
    if (value.empty() || value.front() != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

}

Result<std::filesystem::path> downloads_dir()
{
    auto home = env_var("HOME");
    if (!home || home->empty() || (*home)[0] != '/')
        return fail(std::string("ホームフォルダーがわかりません"));
    std::filesystem::path config = std::filesystem::path(*home) / ".config";
    if (auto value = env_var("XDG_CONFIG_HOME"); value && !value->empty() && (*value)[0] == '/')
        config = *value;
    std::ifstream dirs(config / "user-dirs.dirs");
    // A file that is missing or can't be opened gives no lines, so the fallback below applies.
    // Lines that don't parse are passed over.
    for (std::string line; std::getline(dirs, line);) {
        if (auto found = download_line(line, *home))
            return *found;
    }
    return std::filesystem::path(*home) / "Downloads";
}

Result<void> show_file_in_file_manager(std::filesystem::path const& file)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return fail("セッションバスに繋がりません: " + take_error(error, "g_bus_get_sync"));
    auto uri = file_uri(file);
    if (!uri) {
        g_object_unref(bus);
        return fail(uri.error());
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri->c_str());
    // g_variant_new uses up the builder and the call takes over the floating parameters, so
    // neither is freed here.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        show_items_timeout_ms, nullptr, &error);
    // The call is synchronous, so the bus reference can go before the reply is looked at, which
    // covers both outcomes.
    g_object_unref(bus);
    if (!reply)
        return fail("ファイルマネージャーが応えません: " + take_error(error, "ShowItems"));
    g_variant_unref(reply);
    return {};
}

Result<std::string> file_uri(std::filesystem::path const& path)
{
    GError* error = nullptr;
    // GLib accepts only absolute paths here; a relative one comes back as an error.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri)
        return fail("パスを URI にできません: " + take_error(error, "g_filename_to_uri"));
    std::string text(uri);
    g_free(uri);
    return text;
}

}
