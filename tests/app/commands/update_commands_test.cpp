// SPDX-License-Identifier: MIT
// The update commands as the page calls them: their refusals, and what they start.
#include "app/commands/update_commands.h"

#include "app/engine/engine_fixture.h"
#include "app/update/scripted_updater.h"
#include "core/json_strict.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

struct CommandFixture {
    std::shared_ptr<UpdaterScript> script = std::make_shared<UpdaterScript>();
    EngineFixture f { default_settings(), [this](Engine::Parts& parts) { parts.self_update = scripted_self_update(script); } };

    CommandArgs args()
    {
        static constexpr ArgSpec engine_arg { "engine", ArgKind::Engine };
        auto decoded = CommandArgs::decode("install_update", std::span(&engine_arg, 1), *parse_json_strict("{}"), f.engine);
        EXPECT_TRUE(decoded);
        return std::move(*decoded);
    }
    void hold_package()
    {
        *f.engine->self_update->ready_update.lock() = ReadyUpdate { UpdateOffer { "0.1.68", "", "" }, "held" };
    }
};

std::string answer_of(Result<std::string> const& answer)
{
    return answer ? *answer : "refused: " + answer.error().full_text();
}

}

TEST(InstallUpdateCommand, RefusesWithoutAPackageOrWhileAClipIsBusyAndInstallsOtherwise)
{
    set_current_lang(Lang::En);
    struct Case {
        char const* what;
        bool held;
        CaptureState capture;
        std::optional<std::string> install_failure;
        char const* answer;
        std::size_t installs;
    };
    Case const cases[] = {
        { "nothing held", false, CaptureIdle {}, {}, "refused: There is no update to install", 0 },
        { "recording", true, CaptureRecording {}, {}, "refused: Can't update while recording or while a clip is waiting to be posted. Please press again afterwards", 0 },
        { "a clip waits", true, CaptureReady {}, {}, "refused: Can't update while recording or while a clip is waiting to be posted. Please press again afterwards", 0 },
        { "armed", true, CaptureArmed {}, {}, "null", 1 },
        { "idle, the install fails", true, CaptureIdle {}, "disk full", "refused: Could not install the update. Please try again later", 0 },
    };
    for (auto const& c : cases) {
        CommandFixture cf;
        if (c.held)
            cf.hold_package();
        cf.script->install_failure = c.install_failure;
        lock_state(*cf.f.engine)->capture = CaptureMachine(c.capture);
        EXPECT_EQ(answer_of(install_update(cf.args())), c.answer) << c.what;
        EXPECT_EQ(cf.script->installed.size(), c.installs) << c.what;
    }
    set_current_lang(Lang::Ko);
    CommandFixture korean;
    EXPECT_EQ(answer_of(install_update(korean.args())), "refused: 설치할 업데이트가 없어요");
    set_current_lang(Lang::En);
}

TEST(UpdateCommands, CheckNowStartsACheckAndUpdateNowAsksForTheInstall)
{
    CommandFixture cf;
    EXPECT_EQ(answer_of(check_update_now(cf.args())), "null");
    EXPECT_EQ(cf.script->checks, 0) << "the answer does not wait for the check";
    cf.f.tasks->run_pending();
    EXPECT_EQ(cf.script->checks, 1);

    EXPECT_EQ(answer_of(update_now(cf.args())), "null");
    EXPECT_TRUE(cf.f.engine->self_update->update_requested.load());
    EXPECT_TRUE(cf.f.engine->self_update->install_task_running.load());
}
