// SPDX-License-Identifier: MIT
// The host the token guard approves is the host that is dialled. For any address the guard
// lets the device token travel to, as a request's address and as the service's base:
// - libcurl, handed the canonical form the HTTP client sends it, reads the same scheme,
//   host and port (or refuses it, and nothing is dialled);
// - the live stream connects to that host and port, with TLS exactly for https;
// - plain http goes to this machine in every reading.
// A host is compared as the resolver takes it: a numeric IPv4 form by its address, an
// IPv6 address by its bytes, a name by its text.
#include "app/vr/services/live_cues.h"
#include "core/api/client.h"
#include "core/api/http.h"
#include "core/api/web_url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlPartDeleter {
    void operator()(char* text) const { curl_free(text); }
};

struct Reading {
    std::string scheme;
    std::string host;
    std::uint16_t port { 0 };
};

std::optional<std::string> curl_part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr)
        return std::nullopt;
    std::unique_ptr<char, CurlPartDeleter> const owned(text);
    return std::string(text);
}

// How libcurl reads `address`; nothing when it refuses it.
std::optional<Reading> curl_reading(std::string const& address)
{
    std::unique_ptr<CURLU, CurlUrlDeleter> const url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto scheme = curl_part(url.get(), CURLUPART_SCHEME);
    auto host = curl_part(url.get(), CURLUPART_HOST);
    auto port = curl_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port)
        std::abort();
    return Reading { *scheme, *host, static_cast<std::uint16_t>(std::stoul(*port)) };
}

// The host as the resolver takes it: "4:" and the address of a numeric IPv4 form, "6:"
// and the bytes of an IPv6 address, else "n:" and the lower-case name.
std::string dialled(std::string_view host)
{
    std::string text(host);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        std::array<unsigned char, 16> bytes {};
        if (inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), bytes.data()) == 1)
            return "6:" + std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    }
    in_addr address {};
    if (inet_aton(text.c_str(), &address) != 0)
        return "4:" + std::to_string(ntohl(address.s_addr));
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return "n:" + text;
}

bool is_this_machine(std::string_view host)
{
    auto const where = dialled(host);
    if (where == "n:localhost")
        return true;
    if (where.starts_with("4:"))
        return (std::stoul(where.substr(2)) >> 24) == 127;
    std::array<unsigned char, 16> loopback {};
    loopback[15] = 1;
    return where == "6:" + std::string(reinterpret_cast<char const*>(loopback.data()), loopback.size());
}

void check(std::string const& address)
{
    if (!velmarin::may_carry_token(address))
        return;
    // The guard's own reading.
    auto const url = velmarin::parse_url(address);
    if (!url || !url->host || url->host->empty() || (url->scheme != "http" && url->scheme != "https"))
        std::abort();
    std::uint16_t const port = url->port.value_or(url->scheme == "https" ? 443 : 80);
    bool const plain = url->scheme == "http";
    if (plain && !is_this_machine(*url->host))
        std::abort();

    auto const handed = velmarin::canonical_request_url(address);
    if (!handed)
        std::abort();
    if (auto const curl = curl_reading(*handed)) {
        if (curl->scheme != url->scheme || dialled(curl->host) != dialled(*url->host) || curl->port != port)
            std::abort();
        if (plain && !is_this_machine(curl->host))
            std::abort();
    }

    auto const endpoint = velmarin::live_endpoint(address);
    if (!endpoint || endpoint->tls == plain || endpoint->host != *url->host || endpoint->port != port)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    // A NUL ends the text as libcurl takes it.
    if (text.find('\0') != std::string::npos)
        return 0;
    // As a request's own address, and as the service's base with a request's path after it.
    check(text);
    check(std::string(velmarin::without_trailing_slashes(text)) + "/api/me");
    return 0;
}
