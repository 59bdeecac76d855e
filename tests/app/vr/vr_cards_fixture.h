// SPDX-License-Identifier: MIT
// The VR loop's fixture for the pictures and shortcuts that draw text: the fonts
// installed, the log captured, the UI language restored afterwards, and settings changes
// that the next tick reads.
#pragma once

#include "app/engine/engine_state.h"
#include "core/draw/fonts.h"
#include "support/log_capture.h"
#include "vr_loop_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmarin::testing {

class VrCardsTest : public ::testing::Test, public VrLoopFixture {
protected:
    LogCapture log;
    TempDir fonts;
    Lang const language = current_lang();

    void SetUp() override
    {
        ASSERT_TRUE(draw::install_font_config(fonts / "fontconfig"));
        set_current_lang(Lang::Ja);
    }
    void TearDown() override { set_current_lang(language); }

    /// Changes the settings; the next tick reads them.
    void settings(std::function<void(Settings&)> const& change)
    {
        change(lock_state(engine())->settings);
        loop().has_view = false;
    }
};

}
