// SPDX-License-Identifier: MIT
// The texts of the page scripts: the initialisation script of this build, the update
// state's JSON with its optional keys, and the version check that keeps a bad version out.
#include "app/remote_ui/page_scripts.h"

#include <gtest/gtest.h>

namespace velmarin {
namespace {

TEST(PageScripts, InitScriptOfThisBuild)
{
    // Compared as a whole, so a feature added or renamed has to be changed here too. update starts
    // as null, and the property is writable so that a later push can fill it.
    EXPECT_EQ(tool_init_script("0.1.67"),
        "try{Object.defineProperty(window,'__VELMARIN_TOOL',{value:{version:\"0.1.67\",update:null,features:{\"send_logs\":true,"
        "\"update_now\":true,\"settings_page\":true,\"reveal_download\":true,\"hide_vr_panel\":true,\"retake\":true,"
        "\"share_clip\":true,\"share_clip_multi\":true,\"guide\":true}},configurable:true,writable:true});}catch(e){}");
    EXPECT_NE(tool_init_script("0.1 67").find("version:\"0\","), std::string::npos) << "a bad version is written as 0";
}

TEST(PageScripts, VersionCheck)
{
    // The last entry is 32 characters long, the longest text that passes.
    for (std::string_view good : std::initializer_list<std::string_view> { "0.1.67", "1.0.0-rc.1+build", "a", "12345678901234567890123456789012" })
        EXPECT_TRUE(is_page_version_text(good)) << good;
    // The last entry has 33 characters, one too many. The one before it starts with a full-width
    // zero, which is not an ASCII digit.
    for (std::string_view bad : std::initializer_list<std::string_view> { "", "0.1 67", "0.1\"67", "0.1'67", "0.1;67", "０.1", "123456789012345678901234567890123" })
        EXPECT_FALSE(is_page_version_text(bad)) << bad;
}

TEST(PageScripts, UpdateStateCarriesOnlyWhatIsKnown)
{
    // Only three fields are set, and the JSON below holds just these three: total, requested and
    // reason are left out, not written as null.
    UpdateStatus downloading;
    downloading.state = "downloading";
    downloading.version = "0.1.68";
    downloading.done = 1024;
    auto script = update_push_script(downloading);
    ASSERT_TRUE(script);
    // "var d=" has 6 characters, so start is the first one of the JSON. The cut at the next
    // semicolon works because this JSON contains none.
    auto start = script->find("var d=") + 6;
    EXPECT_EQ(script->substr(start, script->find(';', start) - start), R"({"state":"downloading","version":"0.1.68","done":1024})");
    EXPECT_EQ(*script,
        R"((function(){var d={"state":"downloading","version":"0.1.68","done":1024};try{if(window.__VELMARIN_TOOL)window.__VELMARIN_TOOL.update=d;}catch(e){}window.dispatchEvent(new CustomEvent('velmarin-update',{detail:d}));})();)");

    // Filled in the order of the members: state, version, requested, done, total, reason. The JSON
    // keeps the same order.
    UpdateStatus everything { "error", "0.1.68", true, 10, 20, "install" };
    EXPECT_EQ(update_status_json(everything), R"({"state":"error","version":"0.1.68","requested":true,"done":10,"total":20,"reason":"install"})");

    UpdateStatus none;
    // The version is the one value that is written as null when it is not known.
    EXPECT_EQ(update_status_json(none), R"({"state":"none","version":null})");
    EXPECT_TRUE(update_push_script(none)) << "no version is not a bad version";

    // Unlike the initialisation script, which falls back to "0", a push with a bad version gives
    // no script at all.
    for (std::string bad : { "0.1 68", "0.1\"68", "</script>" }) {
        UpdateStatus odd = downloading;
        odd.version = bad;
        EXPECT_FALSE(update_push_script(odd)) << bad;
    }
}

}
}
