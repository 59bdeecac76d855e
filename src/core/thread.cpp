// SPDX-License-Identifier: MIT
#include "core/thread.h"

#include "core/crash_hook.h"
#include "platform/thread.h"

namespace velmarin {

namespace {

thread_local std::string t_thread_name;
thread_local bool t_named = false;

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

}
