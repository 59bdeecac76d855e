// SPDX-License-Identifier: MIT
#include "app/context/app_context.h"

#include "app/context/app_acl.h"
#include "app/context/app_icon.h"
#include "app/context/embedded_assets.h"
#include "app/settings.h"
#include "core/base64.h"
#include "core/brotli.h"
#include "core/diag.h"
#include "core/sha256.h"
#include "platform/random.h"

#include <array>

namespace velmarin {

namespace {

constexpr std::string_view update_path = "/download/windows/update-v2.json";
// The public half of the updater's minisign key; the private half is kept by whoever
// signs releases, never in the repository.
constexpr std::string_view update_public_key
    = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTVERTNGMDhFQjEzODc0MApSV1JBaHhQckNEL2VwY1hLNHpUNzdBQmVHK1dNbG1jRjVUYmY4WDlya010eFgvc0hIdlVtZlVGZAo=";
// Local files are small pages; anything larger is a broken build.
constexpr std::size_t max_local_file_bytes = 8 << 20;
constexpr std::size_t style_nonce_bytes = 16;
// The script the stored hash stands for.
constexpr std::string_view hashed_script_path = "/offline.js";

std::string csp_hash_of(std::string_view bytes)
{
    auto digest = sha256(bytes);
    return "'sha256-" + base64::encode(digest) + "'";
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Puts a fresh nonce and the script hash into a page that has a place for them; fails
// only when the system's random source does.
Result<platform::shell::LocalFile> with_page_security(platform::shell::LocalFile file, std::string_view script_hash)
{
    if (file.body.find(style_nonce_placeholder) == std::string::npos)
        return file;
    std::array<std::uint8_t, style_nonce_bytes> random {};
    TRY(platform::fill_random(random));
    auto nonce = base64::encode(random);
    replace_all(file.body, style_nonce_placeholder, nonce);
    file.content_security_policy = local_page_policy(file.content_security_policy, nonce, script_hash);
    return file;
}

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
    context.script_hash = std::string(offline_script_hash);
    context.bundle_icons = { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico" };
    context.default_window_icon = app_icon_png();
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
    return [csp = context.content_security_policy, hash = context.script_hash](std::string_view path) -> std::optional<platform::shell::LocalFile> {
        for (auto const& asset : embedded_assets()) {
            if (asset.path != path)
                continue;
            auto body = brotli_decompress(asset.brotli, max_local_file_bytes);
            if (!body)
                return std::nullopt;
            // The policy lets the page run its script by hash; WebKit also loads same-origin
            // scripts without looking at it, so the hash is held here.
            if (path == hashed_script_path && csp_hash_of(*body) != hash) {
                diag_log("[ui] 同梱の画面のスクリプトが記録したハッシュと合わないので出しません");
                return std::nullopt;
            }
            auto file = with_page_security({ std::string(asset.mime_type), std::move(*body), csp }, hash);
            if (!file)
                return std::nullopt;
            return std::move(*file);
        }
        return std::nullopt;
    };
}

std::string local_page_policy(std::string_view base, std::string_view style_nonce, std::string_view script_hash)
{
    std::string policy;
    std::string_view rest = base;
    // Directives are separated by ";"; the style one gains the nonce.
    while (!rest.empty()) {
        auto end = rest.find(';');
        auto directive = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (directive.starts_with(' '))
            directive.remove_prefix(1);
        if (directive.empty())
            continue;
        if (!policy.empty())
            policy += "; ";
        policy += directive;
        if (directive.starts_with("style-src "))
            policy += " 'nonce-" + std::string(style_nonce) + "'";
    }
    policy += "; script-src 'self' " + std::string(script_hash);
    return policy;
}

}
