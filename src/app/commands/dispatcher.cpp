// SPDX-License-Identifier: MIT
#include "app/commands/dispatcher.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// Takes a page's call from its name to its answer. The constructor sorts the command table into
// buckets by name length, dispatch() looks the name up there, and run() does the rest, either on
// the spot or inside a spawned job. run() checks and decodes the arguments, calls the command's
// body and settles the reply with the result or the error. The engine and host sit in shared state
// behind one lock.
constexpr std::size_t shortest_name = 8;
// The buckets are indexed by length and the array has 25 of them (0 to 24), so a longer command
// name needs this bound and the array raised together.
constexpr std::size_t longest_name = 24;

}

CommandDispatcher::CommandDispatcher(Tasks& tasks)
    : m_tasks(tasks)
{
    for (auto const& description : command_table())
        m_by_length[description.name.size()].push_back(&description);
}

void CommandDispatcher::manage_engine(std::shared_ptr<Engine> engine)
{
    std::lock_guard guard(m_managed->lock);
    m_managed->engine = std::move(engine);
}

void CommandDispatcher::manage_host(CommandHost host)
{
    std::lock_guard guard(m_managed->lock);
    m_managed->host = std::make_shared<CommandHost const>(std::move(host));
}

std::vector<std::string_view> CommandDispatcher::names()
{
    std::vector<std::string_view> names;
    for (auto const& description : command_table())
        names.push_back(description.name);
    return names;
}

CommandSpec const* CommandDispatcher::find(std::string_view name) const
{
    // Must come before the indexing below: a page can send a name of any length, and one of 25
    // bytes has no bucket.
    if (name.size() < shortest_name || name.size() > longest_name)
        return nullptr;
    for (auto const* description : m_by_length[name.size()]) {
        if (description->name == name)
            return description;
    }
    return nullptr;
}

bool CommandDispatcher::dispatch(platform::shell::PageCall call)
{
    auto const* description = find(call.name);
    if (!description)
        return false;
    if (description->runs == CommandRun::Main) {
        run(*description, call, *m_managed);
        return true;
    }
    std::string job = "command-" + std::string(description->name);
    // The job holds its own share of the managed state and owns the call, so neither depends on
    // the dispatcher; `description` stays a plain pointer into the command table, which must
    // outlive the job.
    m_tasks.spawn(std::move(job), [managed = m_managed, description, call = std::move(call)] { run(*description, call, *managed); });
    return true;
}

void CommandDispatcher::run(CommandSpec const& description, platform::shell::PageCall const& call, Managed& managed)
{
    // Every early return and TRY leaves only this lambda, so each failure ends up as the one
    // reject() at the bottom.
    auto answer = [&]() -> Result<std::string> {
        if (call.args.size() > description.max_args_bytes)
            return fail(fmt::format("invalid args for command `{}`: the arguments are {} bytes, more than the {} it takes", description.name, call.args.size(), description.max_args_bytes));
        auto arguments = parse_json_strict(call.args);
        if (!arguments)
            return fail(fmt::format("invalid args for command `{}`: {}", description.name, arguments.error().text()));
        if (arguments->kind() != JsonKind::Object)
            return fail(fmt::format("invalid args for command `{}`: {}", description.name, json_invalid_type(*arguments, "a map").text()));
        std::shared_ptr<Engine> engine;
        std::shared_ptr<CommandHost const> host;
        {
            // Held just long enough to copy the two pointers; the body then runs unlocked, and its
            // copies keep both objects alive if they are replaced meanwhile.
            std::lock_guard guard(managed.lock);
            engine = managed.engine;
            host = managed.host;
        }
        auto args = TRY(CommandArgs::decode(description.name, description.args, *arguments, std::move(engine)));
        args.attach(std::move(host), call.caller.label, call.caller.local);
        if (!description.body)
            return fail(command_not_built_text(description.name));
        return description.body(args);
    }();
    if (answer && description.answers == AnswerForm::Bytes)
        call.reply->resolve_bytes(std::move(*answer));
    else if (answer)
        call.reply->resolve(std::move(*answer));
    else
        call.reply->reject(answer.error().text());
}

}
