// SPDX-License-Identifier: MIT
#include "app/commands/dispatcher.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

constexpr std::size_t shortest_name = 8;
constexpr std::size_t longest_name = 24;

}

CommandDispatcher::CommandDispatcher(Tasks& tasks)
    : m_tasks(tasks)
{
    for (auto const& spec : command_table())
        m_by_length[spec.name.size()].push_back(&spec);
}

void CommandDispatcher::manage_engine(std::shared_ptr<Engine> engine)
{
    std::lock_guard guard(m_managed->lock);
    m_managed->engine = std::move(engine);
}

std::vector<std::string_view> CommandDispatcher::names()
{
    std::vector<std::string_view> names;
    for (auto const& spec : command_table())
        names.push_back(spec.name);
    return names;
}

CommandSpec const* CommandDispatcher::find(std::string_view name) const
{
    if (name.size() < shortest_name || name.size() > longest_name)
        return nullptr;
    for (auto const* spec : m_by_length[name.size()]) {
        if (spec->name == name)
            return spec;
    }
    return nullptr;
}

bool CommandDispatcher::dispatch(platform::shell::PageCall call)
{
    auto const* spec = find(call.name);
    if (!spec)
        return false;
    if (spec->runs == CommandRun::Main) {
        run(*spec, call, *m_managed);
        return true;
    }
    std::string job = "command-" + std::string(spec->name);
    m_tasks.spawn(std::move(job), [managed = m_managed, spec, call = std::move(call)] { run(*spec, call, *managed); });
    return true;
}

void CommandDispatcher::run(CommandSpec const& spec, platform::shell::PageCall const& call, Managed& managed)
{
    auto answer = [&]() -> Result<std::string> {
        if (call.args.size() > spec.max_args_bytes)
            return fail(fmt::format("invalid args for command `{}`: the arguments are {} bytes, more than the {} it takes", spec.name, call.args.size(), spec.max_args_bytes));
        auto arguments = parse_json_strict(call.args);
        if (!arguments)
            return fail(fmt::format("invalid args for command `{}`: {}", spec.name, arguments.error().text()));
        if (arguments->kind() != JsonKind::Object)
            return fail(fmt::format("invalid args for command `{}`: {}", spec.name, json_invalid_type(*arguments, "a map").text()));
        std::shared_ptr<Engine> engine;
        {
            std::lock_guard guard(managed.lock);
            engine = managed.engine;
        }
        auto args = TRY(CommandArgs::decode(spec.name, spec.args, *arguments, std::move(engine)));
        if (!spec.body)
            return fail(command_not_built_text(spec.name));
        return spec.body(args);
    }();
    if (answer)
        call.reply->resolve(std::move(*answer));
    else
        call.reply->reject(answer.error().text());
}

}
