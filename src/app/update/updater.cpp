// SPDX-License-Identifier: MIT
#include "app/update/updater.h"

#include "app/context/semver.h"
#include "app/update/program_install.h"
#include "core/json_strict.h"
#include "core/minisign.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// Fetches the update description, picks this machine's package from it, and downloads, verifies
// and installs that package. `check` yields the offer that `download` takes, and the bytes
// `download` returns are what `install` writes over the program file. `install` does no checking
// of its own, so it must be given only what `download` returned. Failures travel back as error
// results through `TRY`.
Result<std::string> text_member(JsonValue const& object, std::string_view name, std::string_view where)
{
    auto const* value = object.find(name);
    if (value == nullptr || value->kind() != JsonKind::String || value->text().empty())
        return fail(fmt::format("the update description has no text \"{}\" in {}", name, where));
    return value->text();
}

class HttpUpdater final : public Updater {
public:
    HttpUpdater(UpdaterConfig config, MinisignPublicKey key)
        : m_config(std::move(config))
        , m_key(key)
        , m_http({ { "User-Agent", "Velmarin/" + m_config.running_version, false } }, m_config.limits)
    {
    }

    Result<std::optional<UpdateOffer>> check() override
    {
        HttpRequest request;
        request.url = m_config.endpoint;
        request.headers.push_back({ "Accept", "application/json", false });
        auto response = TRY(m_http.send(request));
        // Handled ahead of the general 2xx test, because 204 has no body and the JSON parser would
        // fail on it.
        if (response.status == 204)
            return std::optional<UpdateOffer> {};
        if (response.status < 200 || response.status > 299)
            return fail(fmt::format("the update description answered HTTP {}", response.status));
        return read_update_description(response.body, m_config.running_version, update_platform_name());
    }

    Result<std::string> download(UpdateOffer const& offer, DownloadProgress const& progress) override
    {
        HttpRequest request;
        request.url = offer.url;
        request.headers.push_back({ "Accept", "application/octet-stream", false });
        // A package gets its own time and size bounds; the defaults for a description, 20 s and 64
        // KiB, are far too small for one.
        request.total_ms = m_config.limits.long_total_ms;
        request.max_answer_bytes = static_cast<std::size_t>(m_config.max_package_bytes);
        // Calling an empty `std::function` throws, so the hook is set only when the caller wants
        // progress.
        if (progress)
            request.on_body_piece = [&](std::size_t bytes, std::optional<std::uint64_t> announced) { progress(bytes, announced); };
        auto response = TRY(m_http.send(request));
        if (response.status < 200 || response.status > 299)
            return fail(fmt::format("the package answered HTTP {}", response.status));
        // Compared as text with the received length; without the header this check is skipped and
        // the signature alone decides.
        if (auto announced = response.header("Content-Length"); announced && *announced != std::to_string(response.body.size()))
            return fail(fmt::format("the package arrived incomplete ({} of {} bytes)", response.body.size(), *announced));
        // The signature is checked over the whole body before its content is examined, so a
        // changed package fails here first.
        if (auto verified = minisign_verify(m_key, offer.signature, response.body); !verified)
            return fail(std::move(verified).error().context("the package's signature is not valid"));
        TRY(check_program_file(response.body));
        // The body is a member, which `return` would copy; the move spares a second copy of up to
        // 512 MiB.
        return std::move(response.body);
    }

    Result<void> install(UpdateOffer const&, std::string const& package) override
    {
        return install_program_file(m_config.program, package);
    }

private:
    // Must stay declared before `m_http`: members are built in declaration order, and the client's
    // constructor arguments read the version and limits from here.
    UpdaterConfig m_config;
    MinisignPublicKey m_key;
    HttpClient m_http;
};

}

std::string_view update_platform_name()
{
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#endif
}

Result<std::optional<UpdateOffer>> read_update_description(std::string_view text, std::string_view running_version,
    std::string_view platform)
{
    auto const root = TRY(parse_json_strict(text));
    if (root.kind() != JsonKind::Object)
        return fail(std::string("the update description is not an object"));
    UpdateOffer offer;
    offer.version = TRY(text_member(root, "version", "the description"));
    auto const offered = TRY(parse_semver(offer.version));
    auto const running = TRY(parse_semver(running_version));
    // Equal and older versions end here, before the platform lookup, so a description without this
    // platform is an error only when its version is newer.
    if (compare_semver(offered, running) <= 0)
        return std::optional<UpdateOffer> {};
    auto const* platforms = root.find("platforms");
    auto const* entry = platforms ? platforms->find(platform) : nullptr;
    if (entry == nullptr || entry->kind() != JsonKind::Object)
        return fail(fmt::format("the update description offers no package for {}", platform));
    offer.url = TRY(text_member(*entry, "url", platform));
    offer.signature = TRY(text_member(*entry, "signature", platform));
    return std::optional<UpdateOffer>(std::move(offer));
}

Result<std::unique_ptr<Updater>> make_updater(UpdaterConfig config)
{
    auto key = TRY(parse_minisign_public_key(config.public_key));
    // Parsed only to reject a bad running version now; otherwise each `check` that reads a
    // description would fail on it.
    TRY(parse_semver(config.running_version));
    return std::unique_ptr<Updater>(std::make_unique<HttpUpdater>(std::move(config), key));
}

}
