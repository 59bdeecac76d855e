// SPDX-License-Identifier: MIT
#include "core/thread.h"

#include "core/crash_hook.h"
#include "platform/thread.h"

#include <cerrno>
#include <mutex>
#include <system_error>

namespace velmarin {

namespace {

// The name given to `spawn_thread`, held by the thread's function while it runs. Pointing
// at it allocates nothing on the new thread, so a thread that allocates nothing else (one
// that only waits for another) takes none of the allocator's per-thread memory pools; a
// pool an ended thread left then goes to the next thread that allocates, such as the next
// recording's encoder, with its pages still in memory.
thread_local std::string const* t_thread_name = nullptr;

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
        t_thread_name = &name;
        platform::set_current_thread_kernel_name(name);
        try {
            body();
        } catch (...) {
            report_panic(panic_report_from_exception(std::current_exception()));
        }
        t_thread_name = nullptr;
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
    if (t_thread_name)
        return *t_thread_name;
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
