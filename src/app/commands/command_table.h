// SPDX-License-Identifier: MIT
// The 47 commands of the page interface: how each runs, the arguments it declares, how
// large its arguments may be, and its body where one is built.
#pragma once

#include "app/commands/command_args.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin {

enum class CommandRun : std::uint8_t {
    Main = 1, // at once, on the main thread
    Task,     // as a job on the task pool
};

/// A command's work: the answer's JSON text (or its bytes, see `AnswerForm`), or an error
/// whose text is the refusal.
using CommandBody = std::function<Result<std::string>(CommandArgs const&)>;

/// What a command's answer is to the page.
enum class AnswerForm : std::uint8_t {
    Json = 1, // a JSON text, read by the page
    Bytes,    // raw bytes, which the page receives as a Uint8Array
};

struct CommandSpec {
    std::string_view name;
    CommandRun runs;
    std::vector<ArgSpec> args;
    /// Arguments longer than this are refused unread.
    std::size_t max_args_bytes;
    /// Empty while the command's work is not built; the call is then refused with
    /// `command_not_built_text`.
    CommandBody body;
    AnswerForm answers { AnswerForm::Json };
};

/// Every command, in the order of the page interface's table.
std::span<CommandSpec const> command_table();

/// The refusal of a command whose work is not built yet.
std::string command_not_built_text(std::string_view command);

}
