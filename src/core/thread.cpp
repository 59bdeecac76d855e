// SPDX-License-Identifier: MIT
#include "core/thread.h"

#include "core/crash_hook.h"
#include "platform/thread.h"

#include <cerrno>
#include <mutex>
#include <system_error>

namespace velmarin {

namespace {

thread_local std::string t_thread_name;
thread_local bool t_named = false;

std::mutex g_refused_lock;
std::optional<std::string> g_refused_name;

bool refused(std::string const& name)
{
    std::lock_guard guard(g_refused_lock);
    return g_refused_name == name;
}

}

std::thread spawn_thread(std::string name, std::function<void()> body)
{
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
        t_thread_name = name;
        t_named = true;
        platform::set_current_thread_kernel_name(name);
        try {
            body();
        } catch (...) {
            report_panic(panic_report_from_exception(std::current_exception()));
        }
    });
}

Result<std::thread> try_spawn_thread(std::string name, std::function<void()> body)
{
    if (refused(name))
        return fail(Error::from_errno(EAGAIN, "pthread_create"));
    try {
        return spawn_thread(std::move(name), std::move(body));
    } catch (std::system_error const& error) {
        return fail(Error::from_errno(error.code().value(), "pthread_create"));
    }
}

void join_thread(std::thread& thread)
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // The only way a thread's object can be released by that thread; nothing runs on
        // it after the owner's destructor returns.
        thread.detach();
        return;
    }
    thread.join();
}

std::string current_thread_name()
{
    if (t_named)
        return t_thread_name;
    if (platform::is_main_thread())
        return "main";
    return "名前なし";
}

namespace testing_hooks {

void refuse_threads_named(std::optional<std::string> name)
{
    std::lock_guard guard(g_refused_lock);
    g_refused_name = std::move(name);
}

}

}
