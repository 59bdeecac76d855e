// SPDX-License-Identifier: MIT
#include "support/program_processes.h"

#include "support/eventually.h"
#include "support/temp_dir.h"

#include <csignal>
#include <string_view>

namespace velmarin::testing {

namespace {

// The program file a process runs; a file removed since ends in " (deleted)".
std::filesystem::path program_of(std::string const& proc)
{
    // The link cannot be read for a process that has ended or that this user may not inspect; the
    // empty path then stands for no program.
    std::error_code error;
    auto target = std::filesystem::read_symlink(proc + "/exe", error);
    if (error)
        return {};
    std::string text = target.string();
    constexpr std::string_view deleted = " (deleted)";
    if (text.ends_with(deleted))
        text.resize(text.size() - deleted.size());
    return text;
}

// The environment is a run of entries that each end in a null byte. Comparing whole entries keeps
// HOME=/tmp/a from matching HOME=/tmp/ab.
bool has_variable(std::string const& environ, std::string const& entry)
{
    std::string_view rest = environ;
    while (!rest.empty()) {
        auto const end = rest.find('\0');
        if (rest.substr(0, end) == entry)
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

}

std::vector<ProgramProcess> program_processes(std::filesystem::path const& program, std::filesystem::path const& home)
{
    std::vector<ProgramProcess> out;
    std::error_code error;
    // The link in /proc holds a resolved path, so a program given through a symbolic link must be
    // resolved before the two are compared.
    auto const wanted = std::filesystem::weakly_canonical(program, error);
    std::string const entry = "HOME=" + home.string();
    for (auto const& item : std::filesystem::directory_iterator("/proc", error)) {
        auto const name = item.path().filename().string();
        // Only the entries of /proc named by digits alone are processes, and the name is turned
        // into the pid below.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string const proc = item.path().string();
        if (program_of(proc) != wanted || !has_variable(read_text(proc + "/environ"), entry))
            continue;
        std::string command = read_text(proc + "/cmdline");
        // Each argument ends in a null byte. The trailing ones are dropped and the inner ones
        // become blanks, so "prog", "-x" reads "prog -x".
        while (!command.empty() && command.back() == '\0')
            command.pop_back();
        for (char& c : command) {
            if (c == '\0')
                c = ' ';
        }
        out.push_back(ProgramProcess { static_cast<pid_t>(std::stol(name)), std::move(command) });
    }
    return out;
}

std::string descriptor_target(pid_t pid, int fd)
{
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
    return error ? "?" : target.string();
}

std::vector<ProgramProcess> end_program_processes(std::filesystem::path const& program, std::filesystem::path const& home,
    std::chrono::milliseconds limit)
{
    // This first list is what the caller gets, whether or not all processes are gone within the
    // limit.
    auto found = program_processes(program, home);
    for (auto const& process : found)
        ::kill(process.pid, SIGKILL);
    // A killed process that is not reaped yet has no program file any more: it is not listed.
    (void)eventually(
        [&] {
            // The list is made anew in each round, because a process may have started another
            // between being listed and being killed.
            auto const left = program_processes(program, home);
            for (auto const& process : left)
                ::kill(process.pid, SIGKILL);
            return left.empty();
        },
        limit, std::chrono::milliseconds(20));
    return found;
}

}
