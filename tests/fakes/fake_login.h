// SPDX-License-Identifier: MIT
// The service's side of a browser login on the fake service, and a fake browser.
//
// `FakeLoginService` scripts "/api/app-auth/start" (a new id per start, the provider page
// on the fake service), the provider page "/auth/app/authorize" (which sends the browser
// back to the loopback "/cb" of the start request's port with a code, or an error word),
// the done page, and "/api/app-auth/redeem" (scripted answers, the last one repeated).
// `FakeBrowser` does what a browser does with an address: it GETs it with a real HTTP
// client and follows redirects, recording every address it visited.
#pragma once

#include "fakes/fake_service.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::testing {

class FakeLoginService {
public:
    explicit FakeLoginService(FakeService& service);

    /// The code the provider page hands back (default "abcd-1234").
    void set_code(std::string code);
    /// Makes the provider page hand back this error word instead of a code.
    void set_error(std::optional<std::string> error);
    /// The start's "expires_in" (default 600).
    void set_expires_in(std::uint64_t seconds);
    /// The answers of the redeem, in order; the last one repeats.
    void set_redeem_answers(std::vector<FakeAnswer> answers);
    /// The ids handed out so far, in order.
    std::vector<std::string> ids() const;
    /// Bodies of the start and redeem requests so far.
    std::vector<std::string> start_bodies() const;
    std::vector<std::string> redeem_bodies() const;

private:
    /// The bodies of the requests made to `path`, in order.
    std::vector<std::string> bodies_to(std::string_view path) const;

    FakeService& m_service;
    mutable std::mutex m_lock;
    std::string m_code { "abcd-1234" };
    std::optional<std::string> m_error;
    std::uint64_t m_expires_in { 600 };
    std::vector<FakeAnswer> m_redeem { FakeAnswer::json(200, R"({"token":"device-token-1","new_user":true})") };
    std::size_t m_redeemed { 0 };
    std::vector<std::string> m_ids;
    std::vector<std::string> m_ports;
};

class FakeBrowser {
public:
    /// GETs `url` and follows redirects (at most 10); gives false when a request failed.
    bool open(std::string const& url);
    /// Every address opened or followed, in order.
    std::vector<std::string> visited() const;
    /// The addresses given to `open`, in order.
    std::vector<std::string> opened() const;
    /// Opening only records the address, without following it.
    void set_following(bool following);

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_visited;
    std::vector<std::string> m_opened;
    bool m_following { true };
};

}
