// SPDX-License-Identifier: MIT
// The command dispatcher: recognises a page's command by name, decodes the arguments it
// declares, runs it (at once on the main thread, or as a job) and answers the page once.
#pragma once

#include "app/commands/command_table.h"
#include "core/tasks.h"
#include "platform/shell/page_call.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace velmarin {

class Engine;

class CommandDispatcher {
public:
    /// Asynchronous commands run on `tasks`; their jobs keep what they need alive, so
    /// they may end after the dispatcher.
    explicit CommandDispatcher(Tasks& tasks);

    /// Registers the Engine that commands receive (the shell's managed state); from then
    /// on commands that declare it run. Any thread.
    void manage_engine(std::shared_ptr<Engine> engine);

    /// Takes one call. Answers false, without answering the call, when `call.name` is no
    /// command; otherwise the call is answered exactly once, before the return for a
    /// synchronous command, later for an asynchronous one.
    bool dispatch(platform::shell::PageCall call);

    /// The names the dispatcher recognises, in table order.
    static std::vector<std::string_view> names();

private:
    // The shell's managed state as commands see it.
    struct Managed {
        std::mutex lock;
        std::shared_ptr<Engine> engine;
    };
    CommandSpec const* find(std::string_view name) const;
    static void run(CommandSpec const& spec, platform::shell::PageCall const& call, Managed& managed);

    Tasks& m_tasks;
    std::shared_ptr<Managed> m_managed { std::make_shared<Managed>() };
    // Commands by the byte length of their names.
    std::array<std::vector<CommandSpec const*>, 25> m_by_length;
};

}
