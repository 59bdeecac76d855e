// SPDX-License-Identifier: MIT
#include "core/crash_hook.h"

#include "base/panic.h"
#include "core/diag.h"
#include "core/diag_internal.h"
#include "core/thread.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace velmarin {

namespace {

// Writes panics and unexpected terminations to the log before passing them on.
// `install_crash_hook` wraps the current panic handler in `panic_hook` and makes
// `terminate_with_report` the terminate handler; both ways lead through `report_panic`. The hook
// counts reports per location to keep a repeating panic from flooding the log. The counter and log
// locks are only tried, so a panic does not wait indefinitely for another thread that holds one.
constexpr std::size_t max_locations = 64;
constexpr auto log_lock_patience = std::chrono::milliseconds(100);
constexpr auto log_lock_retry = std::chrono::milliseconds(2);

struct CounterTable {
    std::mutex lock;
    std::array<std::pair<std::string, std::uint32_t>, max_locations> entries;
    std::size_t size { 0 };
};

CounterTable& counter_table()
{
    static CounterTable table;
    return table;
}

struct HandlerSlot {
    std::mutex lock;
    PanicHandler handler;
    bool hook_installed { false };
    std::terminate_handler previous_terminate { nullptr };
};

void default_panic_handler(PanicReport const& report)
{
    std::string line = fmt::format("thread '{}' panicked at {}:\n{}\n", report.thread, panic_location_text(report),
        report.message.value_or("Box<dyn Any>"));
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

HandlerSlot& handler_slot()
{
    static HandlerSlot slot { {}, default_panic_handler, false, nullptr };
    return slot;
}

// Counts the location; nothing when the table is busy.
std::optional<std::uint32_t> count_location(std::string const& location)
{
    auto& table = counter_table();
    std::unique_lock guard(table.lock, std::try_to_lock);
    if (!guard.owns_lock())
        return std::nullopt;
    for (std::size_t i = 0; i < table.size; ++i) {
        auto& [text, count] = table.entries[i];
        if (text == location) {
            // Stops at the maximum, since wrapping to 0 would make the location be logged afresh.
            if (count != UINT32_MAX)
                ++count;
            return count;
        }
    }
    // Once the table is full, a new location is not stored and counts as 1 each time, so its
    // reports are not shortened.
    if (table.size < max_locations)
        table.entries[table.size++] = { location, 1 };
    return 1;
}

// Appends a line under the log lock, giving up after 100 ms.
void write_with_patience(std::string const& line)
{
    auto& state = diag_detail::diag_log_state();
    auto const deadline = std::chrono::steady_clock::now() + log_lock_patience;
    for (;;) {
        // The lock is tried before the deadline is checked, so at least one attempt is made; the
        // line is dropped if the lock stays taken.
        std::unique_lock guard(state.lock, std::try_to_lock);
        if (guard.owns_lock()) {
            if (state.path)
                append_log_file(*state.path, line);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(log_lock_retry);
    }
}

[[noreturn]] void terminate_with_report()
{
    PanicReport report;
    // Without a current exception, as when `std::terminate` is called directly, there is no
    // message or location to take over.
    if (auto current = std::current_exception())
        report = panic_report_from_exception(current);
    else {
        report.message = "std::terminate";
        report.thread = current_thread_name();
    }
    report_panic(report);
    std::terminate_handler previous;
    {
        auto& slot = handler_slot();
        std::lock_guard guard(slot.lock);
        // Copied out so that the previous handler runs with the slot unlocked; if it returns or
        // none was set, the process aborts below.
        previous = slot.previous_terminate;
    }
    if (previous)
        previous();
    std::abort();
}

}

std::string panic_location_text(PanicReport const& report)
{
    if (!report.location)
        return "?";
    return fmt::format("{}:{}:{}", report.location->file, report.location->line, report.location->column);
}

PanicHandler set_panic_handler(PanicHandler handler)
{
    auto& slot = handler_slot();
    std::lock_guard guard(slot.lock);
    // Replaces whatever is installed, including the wrapper from `install_crash_hook`; logging
    // then continues only if the new handler calls the returned one.
    std::swap(slot.handler, handler);
    return handler;
}

void report_panic(PanicReport const& report)
{
    PanicHandler handler;
    {
        auto& slot = handler_slot();
        std::lock_guard guard(slot.lock);
        // Called from a copy after unlocking, so a handler may call `set_panic_handler` or
        // `report_panic` itself without deadlocking.
        handler = slot.handler;
    }
    if (handler)
        handler(report);
}

PanicReport panic_report_from_exception(std::exception_ptr const& exception)
{
    PanicReport report;
    report.thread = current_thread_name();
    // Only a `PanicError` brings a location. Other exceptions get "?" as their text and therefore
    // share one counter in `panic_hook`.
    try {
        std::rethrow_exception(exception);
    } catch (PanicError const& error) {
        report.message = error.what();
        report.location = PanicLocation { error.where().file_name(), error.where().line(), error.where().column() };
    } catch (std::exception const& error) {
        report.message = error.what();
    } catch (...) {
    }
    return report;
}

void panic_hook(PanicReport const& report, PanicHandler const& previous)
{
    std::string const location = panic_location_text(report);
    std::optional<std::uint32_t> const count = count_location(location);

    std::optional<std::string> message;
    // Reports one to three from a location are logged in full, the fourth logs a notice, and later
    // ones log nothing. A busy table gives no count, and the report is then logged in full.
    if (!count || *count <= 3) {
        message = fmt::format("[panic] {}（{}・スレッド {}）", report.message.value_or("（文字ではない panic）"), location,
            report.thread);
    } else if (*count == 4) {
        message = fmt::format("[panic] 同じ場所（{}）の panic が続くので、以後は省略します", location);
    }
    if (message)
        write_with_patience(stamp_log_line(fold_log_text(redact_user_paths(*message))));
    // Runs for every report, including those left out of the log.
    if (previous)
        previous(report);
}

void install_crash_hook()
{
    auto& slot = handler_slot();
    std::lock_guard guard(slot.lock);
    // A second installation would wrap the hook in itself, logging panics twice, and would store
    // `terminate_with_report` as its own predecessor, which would then call itself without end.
    if (slot.hook_installed)
        return;
    slot.hook_installed = true;
    PanicHandler previous = std::move(slot.handler);
    slot.handler = [previous = std::move(previous)](PanicReport const& report) { panic_hook(report, previous); };
    slot.previous_terminate = std::set_terminate(terminate_with_report);
}

}
