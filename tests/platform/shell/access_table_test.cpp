// SPDX-License-Identifier: MIT
// The access table: resolving capabilities against manifests, matching pages by origin,
// address pattern and window label, and the refusal text.
#include "platform/shell/access_table.h"

#include <gtest/gtest.h>

namespace velmarin::platform::shell {
namespace {

// A small list: two commands of the program, an event plug-in with a default set, and an
// umbrella set that names another manifest's set.
Acl small_acl()
{
    Acl acl;
    PermissionManifest app;
    // Adds an allow and a deny permission for the command, with dashes for underscores: get_status
    // gives allow-get-status and deny-get-status, the names the capabilities below use.
    add_permission_pair(app, "get_status");
    add_permission_pair(app, "save_settings");
    // Permissions under this key are named without a prefix, as in allow-get-status, while those
    // of another manifest carry its key, as in core:event:default.
    acl.emplace(app_manifest_key, app);
    PermissionManifest event;
    // emit_to is not among them, so a request for it stays refused even when the default set is
    // granted.
    for (auto op : { "listen", "unlisten", "emit" })
        add_permission_pair(event, op);
    // Names without a prefix refer to this manifest's own permissions.
    event.default_set = PermissionSet { "default", { "allow-listen", "allow-unlisten", "allow-emit" } };
    acl.emplace("core:event", event);
    PermissionManifest core;
    // The part before the last colon is the key of another manifest, so resolving this set has to
    // go on into core:event.
    core.default_set = PermissionSet { "default", { "core:event:default" } };
    acl.emplace("core", core);
    return acl;
}

// The last field marks whether the page is local. It is set apart from the address, so a test can
// pair the two freely.
PageCaller remote(std::string url, std::string label = "main") { return { std::move(url), std::move(label), false }; }
PageCaller local(std::string label = "main") { return { "velmarin-app://localhost/offline.html", std::move(label), true }; }

TEST(AccessTable, RefusesWithTheExactText)
{
    // A table without entries refuses: access comes only from what was added.
    AccessTable table;
    auto refused = table.check("plugin:window|set_size", remote("https://a.test/desktop/"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Command plugin:window|set_size not allowed by ACL");
}

TEST(AccessTable, LocalEntriesServeOnlyLocalPagesOfTheirWindow)
{
    AccessTable table;
    // Added directly, without a capability or manifest. Such an entry serves local pages, and the
    // checks below each change one thing: the window, the page or the command.
    table.allow("get_status", AccessEntry { std::nullopt, { "main" }, {}, std::nullopt, {} });
    EXPECT_TRUE(table.check("get_status", local("main")));
    EXPECT_FALSE(table.check("get_status", local("vrpanel"))) << "another window label";
    EXPECT_FALSE(table.check("get_status", remote("https://a.test/desktop/"))) << "a remote page";
    EXPECT_FALSE(table.check("save_settings", local("main"))) << "a command without an entry";
}

TEST(AccessTable, CapabilityGrantsByPatternAndWindow)
{
    AccessTable table;
    // A request passes only when page, window and command all fit. The two permissions reach four
    // commands: get_status, and the three events in the default set of core:event.
    Capability ui { "remote-ui-1", "", { "https://a.test/desktop/*" }, false, { "main", "vrpanel" }, {}, { "allow-get-status", "core:event:default" } };
    ASSERT_TRUE(table.add_capability(ui, small_acl()));

    struct Case {
        char const* request;
        PageCaller caller;
        bool allowed;
    };
    Case const cases[] = {
        { "get_status", remote("https://a.test/desktop/?v=0.1.67&start=1"), true },
        { "get_status", remote("https://a.test/desktop/", "vrpanel"), true },
        { "get_status", remote("https://a.test/desktop/", "other"), false },
        { "get_status", remote("https://a.test/desktop"), false },
        { "get_status", remote("https://a.test/settings"), false },
        { "get_status", remote("http://a.test/desktop/"), false },
        { "get_status", remote("https://a.test:8443/desktop/"), false },
        { "get_status", remote("https://a.test.evil.test/desktop/"), false },
        { "get_status", remote("https://a.test@evil.test/desktop/"), false },
        { "get_status", { "https://a.test/desktop/", "main", true }, false },
        { "save_settings", remote("https://a.test/desktop/"), false },
        { "plugin:event|listen", remote("https://a.test/desktop/"), true },
        { "plugin:event|emit", remote("https://a.test/desktop/"), true },
        { "plugin:event|emit_to", remote("https://a.test/desktop/"), false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(table.check(c.request, c.caller).has_value(), c.allowed) << c.request << " from " << c.caller.url << " in " << c.caller.label;
}

TEST(AccessTable, ResolvesSetsAcrossManifests)
{
    AccessTable table;
    // Resolved in steps: core:default names core:event:default, which names the three allow
    // permissions of core:event.
    ASSERT_TRUE(table.add_capability({ "all-core", "", { "https://a.test/*" }, false, { "main" }, {}, { "core:default" } }, small_acl()));
    // The requests come back in alphabetical order and not in the order of the manifest, where
    // listen is first.
    EXPECT_EQ(table.allowed_requests(), (std::vector<std::string> { "plugin:event|emit", "plugin:event|listen", "plugin:event|unlisten" }));
}

TEST(AccessTable, UnresolvableCapabilityAddsNothing)
{
    AccessTable table;
    // The first permission exists and the second does not. The capability is taken whole or not at
    // all, so the good half must not remain as a grant.
    auto refused = table.add_capability({ "bad", "", { "https://a.test/*" }, false, { "main" }, {}, { "allow-get-status", "allow-no-such-command" } }, small_acl());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("allow-no-such-command"), std::string::npos) << refused.error().text();
    EXPECT_FALSE(table.has_capability("bad"));
    // Would pass if entries were added while the permissions were still being resolved.
    EXPECT_FALSE(table.check("get_status", remote("https://a.test/x")));

    // A capability without pages, windows or permissions is accepted. It grants nothing but still
    // takes its identifier, which is why the same one is refused next.
    ASSERT_TRUE(table.add_capability({ "twice", "", {}, false, {}, {}, {} }, small_acl()));
    EXPECT_FALSE(table.add_capability({ "twice", "", {}, false, {}, {}, {} }, small_acl())) << "an identifier is taken once";
}

TEST(AccessTable, DenyWinsOverAllow)
{
    AccessTable table;
    ASSERT_TRUE(table.add_capability({ "allow", "", { "https://a.test/*" }, false, { "main" }, {}, { "allow-get-status" } }, small_acl()));
    // The denial comes from another capability and covers fewer pages than the grant, so it holds
    // only where its own pattern matches.
    ASSERT_TRUE(table.add_capability({ "deny", "", { "https://a.test/settings*" }, false, { "main" }, {}, { "deny-get-status" } }, small_acl()));
    EXPECT_TRUE(table.check("get_status", remote("https://a.test/desktop/")));
    // Both patterns match this address, and the denial decides.
    EXPECT_FALSE(table.check("get_status", remote("https://a.test/settings")));
}

TEST(AccessTable, RemovingACapabilityLeavesTheOthers)
{
    AccessTable table;
    table.allow("get_status", AccessEntry { std::nullopt, { "main" }, {}, std::nullopt, {} });
    ASSERT_TRUE(table.add_capability({ "remote-ui-1", "", { "https://a.test/*" }, false, { "main" }, {}, { "allow-get-status" } }, small_acl()));
    // Grants the same command as the first capability, so removal has to go by the capability's
    // identifier and not by the command.
    ASSERT_TRUE(table.add_capability({ "remote-ui-2", "", { "https://b.test/*" }, false, { "main" }, {}, { "allow-get-status" } }, small_acl()));
    EXPECT_TRUE(table.remove_capability("remote-ui-1"));
    // The result tells whether there was anything to remove, so a second removal gives false.
    EXPECT_FALSE(table.remove_capability("remote-ui-1"));
    EXPECT_FALSE(table.check("get_status", remote("https://a.test/desktop/")));
    EXPECT_TRUE(table.check("get_status", remote("https://b.test/desktop/")));
    EXPECT_TRUE(table.check("get_status", local())) << "the starting entries stay";
}

TEST(UrlPattern, StarMatchesAnyRun)
{
    struct Case {
        char const* pattern;
        char const* url;
        bool matches;
    };
    // A star also stands for nothing and runs across slashes, as settingsX/y shows. The pattern
    // has to cover the whole text: main does not match mainx. With several stars the pieces must
    // follow in order, and a piece after the last star must end the text: a-b-b-c fits a*b*c with
    // the second star taking a run up to the final c, while a-b-b- has no c to end on.
    Case const cases[] = {
        { "https://a.test/settings*", "https://a.test/settings", true },
        { "https://a.test/settings*", "https://a.test/settingsX/y", true },
        { "https://a.test/settings*", "https://a.test/setting", false },
        { "https://a.test/*", "https://a.test/", true },
        { "https://a.test/*", "https://a.test", false },
        { "main", "main", true },
        { "main", "mainx", false },
        { "*", "", true },
        { "a*b*c", "a-b-b-c", true },
        { "a*b*c", "a-b-b-", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.matches) << c.pattern << " ~ " << c.url;
}

}
}
