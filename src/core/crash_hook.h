// SPDX-License-Identifier: MIT
// The crash hook: every fatal error of a thread is written to the diagnostic log (three
// times per source location at most) before the previous handler runs.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace velmarin {

/// Where a fault was raised.
struct PanicLocation {
    std::string file;
    std::uint32_t line { 0 };
    std::uint32_t column { 0 };
};

/// One fatal error as the hook receives it.
struct PanicReport {
    std::optional<std::string> message; // nothing when the payload is not text
    std::optional<PanicLocation> location;
    std::string thread; // "main", the helper's thread name, or "名前なし"
};

using PanicHandler = std::function<void(PanicReport const&)>;

/// Replaces the process-wide handler of fatal errors and returns the one before it.
/// The initial handler writes a short report to standard error.
PanicHandler set_panic_handler(PanicHandler handler);

/// Hands a report to the current handler.
void report_panic(PanicReport const& report);

/// The report for the exception being handled (a PanicError keeps its location; another
/// std::exception gives its what(); anything else gives no text), on the calling thread.
PanicReport panic_report_from_exception(std::exception_ptr const& exception);

/// Installs `panic_hook` in front of the current handler, and a std::terminate handler
/// that reports an escaping exception before the previous terminate handler runs.
/// Installing twice has no further effect.
void install_crash_hook();

/// Logs a report under the throttling rules, then calls `previous`.
void panic_hook(PanicReport const& report, PanicHandler const& previous);

/// The lines the hook writes, without time stamps: exposed for tests.
std::string panic_location_text(PanicReport const& report);

}
