// SPDX-License-Identifier: MIT
#include "app/context/app_context.h"

#include "app/context/app_acl.h"
#include "app/context/embedded_assets.h"
#include "app/settings.h"
#include "core/brotli.h"

namespace velmarin {

namespace {

constexpr std::string_view update_path = "/download/windows/update-v2.json";
// The public half of the updater's minisign key; the private half is kept by whoever
// signs releases, never in the repository.
constexpr std::string_view update_public_key
    = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTVERTNGMDhFQjEzODc0MApSV1JBaHhQckNEL2VwY1hLNHpUNzdBQmVHK1dNbG1jRjVUYmY4WDlya010eFgvc0hIdlVtZlVGZAo=";
// Local files are small pages; anything larger is a broken build.
constexpr std::size_t max_local_file_bytes = 8 << 20;

}

Result<AppContext> generated_context()
{
    return generated_context_with_version(app_version_text());
}

Result<AppContext> generated_context_with_version(std::string_view version_text)
{
    AppContext context;
    context.version = TRY(parse_semver(version_text));
    context.version_text = std::string(version_text);
    context.identifier = "jp.halvorsett.velmarin";
    context.product_name = "ヴェルマ";
    context.executable_name = "velmarin";
    context.package_description = "ヴェルマ for VRChat 常駐ツール";
    context.package_name = "velma-tool";
    context.local_page_folder = "../ui";
    context.content_security_policy = std::string(local_content_security_policy);
    context.bundle_icons = { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico" };
    // The update description lives on the default service's host.
    context.update_endpoint = std::string(default_server_url) + std::string(update_path);
    context.update_public_key = std::string(update_public_key);
    context.plugin_settings_json = "{\"deep-link\":{\"desktop\":{\"schemes\":[\"velmarin\"]}},\"updater\":{\"endpoints\":[\""
        + context.update_endpoint + "\"],\"pubkey\":\"" + context.update_public_key + "\",\"windows\":{\"installMode\":\"passive\"}}}";
    context.acl = app_acl();
    context.local_access = local_access_table();
    context.page_scripts = plugin_page_scripts();
    return context;
}

platform::shell::LocalFiles local_files(AppContext const& context)
{
    return [csp = context.content_security_policy](std::string_view path) -> std::optional<platform::shell::LocalFile> {
        for (auto const& asset : embedded_assets()) {
            if (asset.path != path)
                continue;
            auto body = brotli_decompress(asset.brotli, max_local_file_bytes);
            if (!body)
                return std::nullopt;
            return platform::shell::LocalFile { std::string(asset.mime_type), std::move(*body), csp };
        }
        return std::nullopt;
    };
}

}
