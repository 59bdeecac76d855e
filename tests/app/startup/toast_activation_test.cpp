// SPDX-License-Identifier: MIT
// A press on a prompt notification's Capture button, through the program's own activation
// and its capture flow, to the notification that answers it on the fake server.
#include "app/startup/toast_activation.h"

#include "app/engine/notice_fixture.h"
#include "app/engine/notifications.h"
#include "app/startup/capture_flow_hooks.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::testing::eventually;
using velmarin::testing::NoticeFixture;
using velmarin::testing::signed_in_settings;

TEST(ToastActivation, ThePromptsCaptureButtonRunsTheCaptureFlowAndShowsItsRefusal)
{
    NoticeFixture n(signed_in_settings());
    StartupHooks hooks;
    add_capture_flow_hooks(hooks);
    n.engine().toasts->set_activation(std::make_shared<ShellToastActivation>(std::weak_ptr<Application> {}, hooks.run_toast_capture, nullptr));
    // Nothing armed while VRChat is not running: the capture flow refuses.
    capture_prompt(n.engine(), "NOW!", "Open the camera", false, 0);
    auto const prompt = n.daemon->wait_for_notifications(1);
    ASSERT_EQ(prompt.size(), 1u);

    n.daemon->invoke_action(prompt[0].id, "capture");
    ASSERT_TRUE(eventually([&] { return n.f().tasks->run_named("toast-capture") == 1; })) << "the press reaches the engine";
    auto const shown = n.daemon->wait_for_notifications(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].summary, "Velmarin");
    EXPECT_EQ(shown[1].body, "Please start VRChat");
    EXPECT_EQ(n.log.count("[now] 撮れません: VRChat が動いていません"), 1u);
}
