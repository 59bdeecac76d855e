// SPDX-License-Identifier: MIT
// The application description: identity, version, policy, plug-in settings, the 18
// manifests with their permissions, and the access table of the local pages.
#include "app/context/app_context.h"

#include "app/context/app_acl.h"
#include "app/context/embedded_assets.h"
#include "core/json_strict.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmarin {
namespace {

using platform::shell::AccessTable;
using platform::shell::Capability;
using platform::shell::PageCaller;

TEST(AppContext, Identity)
{
    auto context = MUST(generated_context());
    EXPECT_EQ(context.identifier, "jp.halvorsett.velmarin");
    EXPECT_EQ(context.product_name, "ヴェルマ");
    EXPECT_EQ(context.version_text, "0.1.67");
    EXPECT_EQ(context.version, (SemVer { 0, 1, 67, "", "" }));
    EXPECT_EQ(context.package_description, "ヴェルマ for VRChat 常駐ツール");
    EXPECT_EQ(context.package_name, "velma-tool");
    EXPECT_EQ(context.content_security_policy.size(), 169u);
    EXPECT_EQ(context.bundle_icons.front(), "icons/32x32.png");
}

TEST(AppContext, PluginSettingsKeepTheirOrderAndOneEndpoint)
{
    auto context = MUST(generated_context());
    auto settings = MUST(parse_json_strict(context.plugin_settings_json));
    ASSERT_EQ(settings.members().size(), 2u);
    EXPECT_EQ(settings.members()[0].name, "deep-link");
    EXPECT_EQ(settings.members()[1].name, "updater");
    auto const* updater = settings.find("updater");
    ASSERT_EQ(updater->find("endpoints")->items().size(), 1u);
    EXPECT_EQ(updater->find("endpoints")->items()[0].text(), "https://velmarin.halvorsett.jp/download/windows/update-v2.json");
    EXPECT_EQ(updater->find("pubkey")->text().size(), 152u);
    EXPECT_EQ(settings.find("deep-link")->find("desktop")->find("schemes")->items()[0].text(), "velmarin");
}

TEST(AppContext, VersionMustBeSemantic)
{
    for (auto bad : { "0.1", "0.1.67.0", "01.1.67", "0.1.x", "", "0.1.67-", "0.1.67-01" })
        EXPECT_FALSE(generated_context_with_version(bad)) << bad;
    EXPECT_EQ(MUST(parse_semver("1.2.3-beta.1+build.5")), (SemVer { 1, 2, 3, "beta.1", "build.5" }));
}

TEST(AppAcl, HoldsEighteenManifestsInByteOrder)
{
    auto acl = app_acl();
    std::vector<std::string> keys;
    for (auto const& [key, manifest] : acl)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "__app-acl__", "autostart", "core", "core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources", "core:tray", "core:webview", "core:window", "deep-link", "dialog", "notification", "opener", "process", "updater" }));
}

TEST(AppAcl, CommandPermissions)
{
    auto const acl = app_acl();
    auto const& app = acl.at("__app-acl__");
    ASSERT_EQ(app.permissions.size(), 94u);
    EXPECT_FALSE(app.default_set);
    std::vector<std::string> ids;
    for (auto const& [id, permission] : app.permissions) {
        ids.push_back(id);
        EXPECT_FALSE(permission.scope) << id;
    }
    EXPECT_TRUE(std::all_of(ids.begin(), ids.begin() + 47, [](auto const& id) { return id.starts_with("allow-"); }));
    EXPECT_TRUE(std::all_of(ids.begin() + 47, ids.end(), [](auto const& id) { return id.starts_with("deny-"); }));
    auto at = [&](std::string_view id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_LT(at("allow-copy-video-to-clipboard"), at("allow-copy-videos-to-clipboard"));
    EXPECT_LT(at("allow-retake-capture"), at("allow-retake-clip"));
    EXPECT_LT(at("allow-retake-clip"), at("allow-retry-remote"));
    auto const& copy = app.permissions.at("deny-copy-videos-to-clipboard");
    EXPECT_TRUE(copy.allow.empty());
    EXPECT_EQ(copy.deny, std::vector<std::string> { "copy_videos_to_clipboard" });
}

TEST(AppAcl, PluginVocabulary)
{
    auto acl = app_acl();
    AccessTable table;
    auto grant = [&](std::string id, std::vector<std::string> permissions) {
        return table.add_capability(Capability { std::move(id), "", { "https://a.test/*" }, false, { "main" }, {}, std::move(permissions) }, acl);
    };
    ASSERT_TRUE(grant("event", { "core:event:default" }));
    ASSERT_TRUE(grant("listen", { "core:event:allow-listen" }));
    ASSERT_TRUE(grant("ask", { "dialog:allow-ask" }));
    EXPECT_EQ(table.allowed_requests(), (std::vector<std::string> { "plugin:dialog|message", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten" }));

    auto const& opener = acl.at("opener");
    ASSERT_TRUE(opener.permissions.at("allow-default-urls").scope);
    EXPECT_EQ(opener.permissions.at("allow-default-urls").scope->allow, (std::vector<std::string> { "mailto:*", "tel:*", "http://*", "https://*" }));
    EXPECT_EQ(acl.at("dialog").permissions.size(), 10u);
    EXPECT_EQ(acl.at("notification").default_set->members.size(), 17u);
    EXPECT_EQ(acl.at("core").default_set->members.front(), "core:path:default");
}

TEST(LocalAccessTable, OnlyFourCommandsForLocalPagesOfMain)
{
    auto table = local_access_table();
    PageCaller offline { "velmarin-app://localhost/offline.html", "main", true };
    for (auto command : app_command_names) {
        bool granted = command == "app_version" || command == "get_status" || command == "retry_remote" || command == "set_server_url";
        EXPECT_EQ(table.check(command, offline).has_value(), granted) << command;
        EXPECT_FALSE(table.check(command, { offline.url, "vrpanel", true })) << command << " in vrpanel";
        EXPECT_FALSE(table.check(command, { "https://a.test/desktop/", "main", false })) << command << " from a remote page";
    }
    EXPECT_FALSE(table.check("plugin:event|listen", offline)) << "local pages hear no events";
    EXPECT_FALSE(table.check("plugin:opener|open_url", offline));
}

TEST(LocalFiles, ServesTheEmbeddedOfflinePageWithItsPolicy)
{
    auto context = MUST(generated_context());
    auto files = local_files(context);
    auto page = files("/offline.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->mime_type, "text/html");
    EXPECT_NE(page->body.find("<script src=\"offline.js\""), std::string::npos);
    EXPECT_TRUE(page->content_security_policy.ends_with("; script-src 'self' " + context.script_hash)) << page->content_security_policy;
    EXPECT_TRUE(files("/offline.js"));
    EXPECT_FALSE(files("/missing.html"));
    EXPECT_FALSE(files("offline.html")) << "paths start with a slash";
}

}
}
