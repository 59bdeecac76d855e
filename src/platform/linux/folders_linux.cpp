// SPDX-License-Identifier: MIT
#include "platform/folders.h"

#include "platform/env.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Works out the per-user data folders and prepares private ones. The data folders are only
// computed as paths from the XDG variables or HOME, and nothing is created for them. The temporary
// folder and make_private_folder go through one check that creates the folder if needed, confirms
// its owner and narrows its mode.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

// `$variable` when it names an absolute folder, else `$HOME/<fallback>`.
Result<std::filesystem::path> xdg_folder(char const* variable, char const* fallback)
{
    // A relative value counts as unset, so the result does not depend on the working directory.
    if (auto value = env_var(variable); value && !value->empty() && (*value)[0] == '/')
        return std::filesystem::path(*value) / bundle_identifier;
    auto home = env_var("HOME");
    if (!home || home->empty() || (*home)[0] != '/')
        return fail(std::string("ホームフォルダーがわかりません（") + variable + " も HOME もありません）");
    return std::filesystem::path(*home) / fallback / bundle_identifier;
}

// Makes sure `folder` is a real folder of ours with mode 0700.
Result<void> ensure_private_folder(std::filesystem::path const& folder)
{
    // An existing folder is fine at this point; the checks below decide whether it is acceptable.
    // Only the last path component is made, so the parent must exist.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(Error::from_errno(errno, "mkdir " + folder.string()));
    struct stat st { };
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test instead
    // of passing as its target.
    if (::lstat(folder.c_str(), &st) != 0)
        return fail(Error::from_errno(errno, "lstat " + folder.string()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return fail("一時フォルダーが自分のものではありません: " + folder.string());
    // An existing folder may be wider, such as 0755, and the umask may have narrowed a new one;
    // both are set to 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return fail(Error::from_errno(errno, "chmod " + folder.string()));
    return {};
}

}

Result<std::filesystem::path> roaming_data_dir()
{
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> local_data_dir()
{
    return xdg_folder("XDG_STATE_HOME", ".local/state");
}

Result<std::filesystem::path> private_temp_dir()
{
    std::filesystem::path folder;
    // Without a usable runtime folder, uid 1000 gets /tmp/velmarin-1000; the uid keeps users apart
    // in the shared folder.
    if (auto runtime = env_var("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && (*runtime)[0] == '/')
        folder = std::filesystem::path(*runtime) / "velmarin-tmp";
    else
        folder = std::filesystem::path("/tmp") / ("velmarin-" + std::to_string(::getuid()));
    TRY(ensure_private_folder(folder));
    return folder;
}

}

namespace velmarin::platform {

Result<void> make_private_folder(std::filesystem::path const& folder)
{
    return ensure_private_folder(folder);
}

}
