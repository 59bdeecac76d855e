// SPDX-License-Identifier: MIT
#include "platform/registrations.h"

#include "platform/env.h"
#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <utility>

// Registers programs with a freedesktop desktop by writing small text files: startup entries, URL
// scheme handlers and the identity behind notifications. Names are checked and turned into paths
// first, then the whole entry is built in memory and written atomically. A command line passes
// through three layers, in this order: quoting for Exec, doubling of percent signs, and escaping
// as a desktop entry value. Reading undoes only the last layer. No state is kept between calls;
// the files themselves are the record.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

constexpr std::string_view entry_group = "[Desktop Entry]";
constexpr std::string_view default_applications_group = "[Default Applications]";

// `$variable` when it names an absolute folder, else `$HOME/<fallback>`.
Result<std::filesystem::path> xdg_base(char const* variable, char const* fallback)
{
    if (auto value = env_var(variable); value && !value->empty() && (*value)[0] == '/')
        return std::filesystem::path(*value);
    auto home = env_var("HOME");
    if (!home || home->empty() || (*home)[0] != '/')
        return fail(std::string("ホームフォルダーがわかりません（") + variable + " も HOME もありません）");
    return std::filesystem::path(*home) / fallback;
}

// Letters, digits, dot, hyphen and underscore only, so a name can't contain a slash and leave its
// folder. A leading dot is refused too, which rules out hidden files.
bool is_entry_name(std::string_view name)
{
    if (name.empty() || name.size() > 200 || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    });
}

Result<std::filesystem::path> entry_path(Result<std::filesystem::path> folder, std::string_view name)
{
    // The name is checked before the folder result is unwrapped, so a bad name is the error
    // reported when both are wrong.
    if (!is_entry_name(name))
        return fail("登録の名前が使えません: " + std::string(name));
    return TRY(std::move(folder)) / (std::string(name) + ".desktop");
}

// Characters that make the desktop read an argument of Exec specially.
bool needs_quotes(std::string_view argument)
{
    // An empty argument must become a pair of quotes, or it would vanish from the command line.
    if (argument.empty())
        return true;
    return argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// Inside double quotes Exec still treats these four characters specially, so each gets a
// backslash: a$b becomes "a\$b" with the quotes included.
std::string quoted_argument(std::string_view argument)
{
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A single percent sign starts a field code in Exec, so a literal one is doubled: 50% becomes
// 50%%.
std::string field_code_safe(std::string_view argument)
{
    std::string out;
    for (char c : argument) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

// Reverses desktop_entry_escape and also accepts \s for a space. An unknown escape yields the
// character after the backslash, which is how a doubled backslash becomes one; a lone backslash at
// the end is kept.
std::string unescape_value(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char next = value[++i];
        switch (next) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            out += next;
        }
    }
    return out;
}

// The keys of the main group of a desktop entry, in file order, values unescaped.
std::vector<std::pair<std::string, std::string>> entry_keys(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> keys;
    bool in_group = false;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with('[')) {
            // Any other group header ends the main group, so keys of action groups, which may also
            // be named Exec, are left out.
            in_group = line == entry_group;
            continue;
        }
        if (!in_group || line.empty() || line.starts_with('#'))
            continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ')
            key.remove_suffix(1);
        auto value = line.substr(equals + 1);
        // Blanks are trimmed before unescaping, so a leading space written as \s survives.
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        keys.emplace_back(std::string(key), unescape_value(value));
    }
    return keys;
}

// The first match wins when a key is repeated.
std::optional<std::string> key_value(std::vector<std::pair<std::string, std::string>> const& keys, std::string_view key)
{
    for (auto const& [name, value] : keys) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

// Values are written as given, so callers must escape free text first; a raw line break would
// start a new line in the entry.
std::string entry_text(std::vector<std::pair<std::string_view, std::string>> const& keys)
{
    std::string text(entry_group);
    text += '\n';
    for (auto const& [key, value] : keys) {
        text += key;
        text += '=';
        text += value;
        text += '\n';
    }
    return text;
}

Result<void> write_entry(std::filesystem::path const& path, std::string_view text)
{
    TRY(create_folders(path.parent_path()));
    return write_file_atomic(path, text, 0644);
}

// `text` (a mimeapps.list) with `mime` mapped to `entry` in its default group; the other
// lines stay as they are.
std::string with_default_application(std::string_view text, std::string_view mime, std::string const& entry)
{
    std::string const line = std::string(mime) + "=" + entry;
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
    }
    auto group = std::find(lines.begin(), lines.end(), default_applications_group);
    if (group == lines.end()) {
        // A blank line separates the new group from existing text, unless the file is empty or
        // already ends with one.
        if (!lines.empty() && !lines.back().empty())
            lines.emplace_back();
        lines.emplace_back(default_applications_group);
        lines.push_back(line);
    } else {
        // Tracks the place just after the group's last non-empty line. For the header, a=b, a
        // blank line and another header, the new line goes after a=b and the blank separator stays
        // where it was.
        auto insert_at = group + 1;
        bool replaced = false;
        for (auto it = group + 1; it != lines.end() && !it->starts_with('['); ++it) {
            auto equals = it->find('=');
            if (equals != std::string::npos && std::string_view(*it).substr(0, equals) == mime) {
                *it = line;
                replaced = true;
                break;
            }
            if (!it->empty())
                insert_at = it + 1;
        }
        // Inserting only after the loop matters, because an insertion invalidates the iterators
        // the loop uses.
        if (!replaced)
            lines.insert(insert_at, line);
    }
    std::string out;
    // Each line gets a line end, so a file whose last line lacked one comes back changed even if
    // the mapping was already there.
    for (auto const& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

}

// Escapes for the file format alone and must run last on a command line. The quoted argument
// "a\$b" is stored as "a\\$b", and unescape_value restores it.
std::string desktop_entry_escape(std::string_view value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string desktop_command_line(LaunchCommand const& command, bool link_argument)
{
    // The program is quoted whether or not it needs it, unlike the arguments.
    std::string line = field_code_safe(quoted_argument(command.program.string()));
    for (auto const& argument : command.arguments) {
        line += ' ';
        line += field_code_safe(needs_quotes(argument) ? quoted_argument(argument) : argument);
    }
    // Added after the percent signs were doubled, so it remains a field code that the desktop
    // replaces with the opened link.
    if (link_argument)
        line += " %u";
    return line;
}

Result<std::filesystem::path> desktop_entries_dir()
{
    return TRY(xdg_base("XDG_DATA_HOME", ".local/share")) / "applications";
}

Result<std::filesystem::path> startup_entries_dir()
{
    return TRY(xdg_base("XDG_CONFIG_HOME", ".config")) / "autostart";
}

// An absent file gives an empty optional, not an error; an entry without Exec gives an empty
// command line. For an entry from write_startup_entry, the command line is the text
// desktop_command_line built, still quoted, so the two can be compared.
Result<std::optional<StartupEntry>> read_startup_entry(std::string_view name)
{
    auto path = TRY(entry_path(startup_entries_dir(), name));
    std::error_code missing;
    if (!std::filesystem::exists(path, missing))
        return std::optional<StartupEntry> {};
    auto text = TRY(read_file(path));
    auto keys = entry_keys(text);
    StartupEntry entry;
    entry.command_line = key_value(keys, "Exec").value_or("");
    // A missing key compares unequal to either word, so an entry counts as enabled unless one of
    // the two keys says otherwise.
    entry.enabled = key_value(keys, "Hidden") != "true" && key_value(keys, "X-GNOME-Autostart-enabled") != "false";
    return std::optional<StartupEntry>(std::move(entry));
}

// A disabled entry is still written, with its command, so switching it off differs from removing
// it.
Result<void> write_startup_entry(std::string_view name, std::string_view title, LaunchCommand const& command, bool enabled)
{
    auto path = TRY(entry_path(startup_entries_dir(), name));
    auto text = entry_text({
        { "Type", "Application" },
        { "Name", desktop_entry_escape(title) },
        { "Exec", desktop_entry_escape(desktop_command_line(command)) },
        { "Terminal", "false" },
        { "NoDisplay", "true" },
        { "X-GNOME-Autostart-enabled", enabled ? "true" : "false" },
    });
    return write_entry(path, text);
}

Result<void> remove_startup_entry(std::string_view name)
{
    auto path = TRY(entry_path(startup_entries_dir(), name));
    std::error_code error;
    // Removing a file that doesn't exist sets no error, so repeating the call succeeds.
    std::filesystem::remove(path, error);
    if (error)
        return fail(Error::from_errno(error.value(), "unlink " + path.string()));
    return {};
}

Result<void> register_url_scheme(std::string_view scheme, std::string_view identifier, std::string_view title,
    LaunchCommand const& command)
{
    auto path = TRY(entry_path(desktop_entries_dir(), identifier));
    std::string const mime = "x-scheme-handler/" + std::string(scheme);
    auto text = entry_text({
        { "Type", "Application" },
        { "Name", desktop_entry_escape(title) },
        { "Exec", desktop_entry_escape(desktop_command_line(command, true)) },
        { "Terminal", "false" },
        { "NoDisplay", "true" },
        { "MimeType", mime + ";" },
    });
    // The entry is written before the list refers to it, so a failure here leaves no default
    // pointing to a missing entry.
    TRY(write_entry(path, text));

    auto list = TRY(xdg_base("XDG_CONFIG_HOME", ".config")) / "mimeapps.list";
    std::string current;
    std::error_code missing;
    // An existing list that can't be read ends the call, so it isn't replaced by one holding just
    // this mapping.
    if (std::filesystem::exists(list, missing))
        current = TRY(read_file(list));
    auto updated = with_default_application(current, mime, path.filename().string());
    // Skips the write when the mapping is already in place and the text comes out identical.
    if (updated != current)
        TRY(write_entry(list, updated));
    return {};
}

// Returns true if the entry was written and false if the file already held the same text.
Result<bool> register_notification_identity(std::string_view identifier, std::string_view display_name,
    std::filesystem::path const& icon, LaunchCommand const& command)
{
    auto path = TRY(entry_path(desktop_entries_dir(), identifier));
    auto text = entry_text({
        { "Type", "Application" },
        { "Name", desktop_entry_escape(display_name) },
        { "Icon", desktop_entry_escape(icon.string()) },
        { "Exec", desktop_entry_escape(desktop_command_line(command)) },
        { "Terminal", "false" },
        { "NoDisplay", "true" },
    });
    // A file that can't be read counts as different, so a first registration goes on to the write.
    if (auto current = read_file(path); current && *current == text)
        return false;
    TRY(write_entry(path, text));
    return true;
}

}
