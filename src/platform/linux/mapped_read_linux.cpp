// SPDX-License-Identifier: MIT
// Guarded reads of mapped memory: a SIGBUS handler that jumps out of the read in progress
// on its own thread, and passes every other SIGBUS on.
#include "platform/mapped_read.h"

#include "base/panic.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

// The read a thread is in: where it may fault, and where it goes back to when it does.
struct Guard {
    sigjmp_buf back;
    std::uintptr_t begin { 0 };
    std::uintptr_t end { 0 };
};

// Set only around a guarded read and read only by the signal handler on the same thread,
// so a signal fence orders the two.
constinit thread_local Guard* current_guard = nullptr;

// The SIGBUS action before ours; written once, before our handler can run.
struct sigaction previous_action { };

void pass_on(int signal, siginfo_t* info, void* context)
{
    // Our handler runs with no signal blocked (see install_handler); the previous one gets
    // the mask it asked for. The kernel restores the thread's mask when the handlers return.
    sigset_t mask = previous_action.sa_mask;
    if ((previous_action.sa_flags & SA_NODEFER) == 0)
        sigaddset(&mask, SIGBUS);
    ::pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
        previous_action.sa_sigaction(signal, info, context);
        return;
    }
    auto const handler = previous_action.sa_handler;
    bool const sent = info->si_code <= 0; // by kill or raise, not by a fault
    if (handler == SIG_IGN && sent)
        return;
    if (handler != SIG_DFL && handler != SIG_IGN) {
        handler(signal);
        return;
    }
    // The default action ends the process. A fault cannot be ignored either: it would come
    // back at once, and the kernel ends a process whose fault signal is ignored.
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    // A fault recurs when the handler returns; a sent signal has to be sent again (it is
    // blocked until then).
    if (sent)
        ::raise(SIGBUS);
}

void on_sigbus(int signal, siginfo_t* info, void* context)
{
    Guard* const guard = current_guard;
    std::atomic_signal_fence(std::memory_order_acquire);
    if (guard != nullptr && info->si_code > 0) {
        auto const address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        if (address >= guard->begin && address < guard->end)
            siglongjmp(guard->back, 1);
    }
    pass_on(signal, info, context);
}

void install_handler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VERIFY(::sigaction(SIGBUS, nullptr, &previous_action) == 0 && "reading the SIGBUS action");
        // SA_NODEFER and an empty mask: the handler changes no signal mask, so the jump back
        // need not restore one, which spares every guarded read a system call (one that
        // may flush the TLB the copy then refills).
        struct sigaction action { };
        action.sa_sigaction = on_sigbus;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        VERIFY(::sigaction(SIGBUS, &action, nullptr) == 0 && "installing the SIGBUS handler");
    });
}

}

Result<void> guarded_read(std::span<std::uint8_t const> source, void (*read)(void* context), void* context)
{
    install_handler();
    VERIFY(current_guard == nullptr && "guarded reads do not nest");
    Guard guard;
    guard.begin = reinterpret_cast<std::uintptr_t>(source.data());
    guard.end = guard.begin + source.size();
    // No signal mask is saved: the handler leaves it as it was (SA_NODEFER).
    if (sigsetjmp(guard.back, 0) != 0) {
        current_guard = nullptr;
        return fail("共有メモリが読み取り中に小さくなりました");
    }
    current_guard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    read(context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    current_guard = nullptr;
    return {};
}

Result<void> copy_from_mapping(std::span<std::uint8_t> destination, std::span<std::uint8_t const> source)
{
    VERIFY(destination.size() >= source.size() && "the destination holds the copy");
    if (source.empty())
        return {};
    auto copy = [&] { std::memcpy(destination.data(), source.data(), source.size()); };
    return guarded_read(source, copy);
}

}
