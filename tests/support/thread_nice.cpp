// SPDX-License-Identifier: MIT
#include "support/thread_nice.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace velmarin::testing {

int own_nice()
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

std::vector<int> nice_of_threads(std::string const& prefix)
{
    std::vector<int> out;
    std::error_code error;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        // A thread that ends while it is read fails the read, which throws: it is skipped.
        try {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (!name.starts_with(prefix))
                continue;
            std::ifstream stat_file(task.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
            auto const close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string field;
            // From the state (field 3) on, the nice value is field 19.
            for (int i = 3; i <= 19 && fields >> field; ++i) {
                if (i == 19)
                    out.push_back(std::stoi(field));
            }
        } catch (std::ios_base::failure const&) {
        }
    }
    return out;
}

}
