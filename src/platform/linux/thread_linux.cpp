// SPDX-License-Identifier: MIT
#include "platform/thread.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// Names threads, lowers their priority and runs work on threads with special settings.
// run_at_lowered_priority puts the naming and the lowering together on a new thread, and
// run_on_thread_with_stack does the same for a chosen stack size. Both wait for the thread before
// they return, which is why they can hand it references to their own locals and arguments.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

void set_current_thread_kernel_name(std::string_view name)
{
    // The limit counts bytes, so a cut may land inside a character. With a limit of 4, "abcé" has
    // é at bytes 3 and 4; byte 4 is a continuation byte, so the cut moves back to 3 and leaves
    // "abc".
    std::size_t length = name.size() < kernel_thread_name_max ? name.size() : kernel_thread_name_max;
    // Step back to the start of a UTF-8 character.
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
        --length;
    // The view need not end in a zero, which pthread_setname_np requires.
    std::string cut(name.substr(0, length));
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

bool is_main_thread()
{
    // On Linux the first thread's kernel id equals the process id.
    return ::syscall(SYS_gettid) == ::getpid();
}

LoweredPriority lower_current_thread_priority()
{
    LoweredPriority lowered;
    // On Linux the nice value belongs to the thread (its kernel task id).
    auto const tid = static_cast<id_t>(::syscall(SYS_gettid));
    // The two measures are tried and recorded separately; one may succeed without the other.
    lowered.background = ::setpriority(PRIO_PROCESS, tid, 19) == 0;
    // SCHED_IDLE requires a priority of 0, which the empty initialiser gives.
    sched_param param {};
    lowered.idle = ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) == 0;
    return lowered;
}

bool lower_current_thread_below_normal()
{
    // Nice 5 weighs about a third of nice 0 with the kernel's scheduler: a busy game thread
    // on the same processor keeps three quarters of it.
    constexpr int below_normal_nice = 5;
    auto const tid = static_cast<id_t>(::syscall(SYS_gettid));
    // -1 is a valid nice value as well as getpriority's error return, so errno has to be cleared
    // to tell them apart.
    errno = 0;
    int const current = ::getpriority(PRIO_PROCESS, tid);
    // A thread that is already at 5 or beyond stays as it is; setting 5 would raise a thread at
    // 19.
    if (errno == 0 && current >= below_normal_nice)
        return true;
    return ::setpriority(PRIO_PROCESS, tid, below_normal_nice) == 0;
}

LoweredPriority run_at_lowered_priority(std::string_view name, std::function<void()> const& body)
{
    LoweredPriority lowered;
    std::thread worker;
    try {
        // The lambda writes `lowered` on the new thread; the join below makes that write visible
        // before it is returned.
        worker = std::thread([&] {
            set_current_thread_kernel_name(name);
            lowered = lower_current_thread_priority();
            body();
        });
    } catch (std::system_error const&) {
        // When no thread can be started the work still runs, on the caller's thread at its present
        // priority, and the default result is returned.
        body();
        return {};
    }
    worker.join();
    return lowered;
}

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body)
{
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes); error != 0)
        return fail(Error::from_errno(error, "pthread_attr_init"));
    int error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread {};
    if (error == 0) {
        // The new thread gets the address of this function's own parameter, which stays valid
        // because of the join. A refused stack size skips this step and goes to the shared error
        // return.
        error = ::pthread_create(
            &thread, &attributes, [](void* data) -> void* {
                (*static_cast<std::function<void()>*>(data))();
                return nullptr;
            },
            &body);
    }
    ::pthread_attr_destroy(&attributes);
    if (error != 0)
        return fail(Error::from_errno(error, "pthread_create"));
    ::pthread_join(thread, nullptr);
    return {};
}

}
