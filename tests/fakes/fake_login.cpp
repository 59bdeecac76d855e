// SPDX-License-Identifier: MIT
#include "fakes/fake_login.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace velmarin::testing {

namespace {

// "http://host:port" and "/path?query" of an absolute http URL.
std::optional<std::pair<std::string, std::string>> split_http(std::string const& url)
{
    if (!url.starts_with("http://"))
        return std::nullopt;
    auto const slash = url.find('/', 7);
    if (slash == std::string::npos)
        return std::pair { url, std::string("/") };
    return std::pair { url.substr(0, slash), url.substr(slash) };
}

// A missing name and an empty value look the same to the caller: an empty string.
std::string query_of(std::string const& target, std::string const& name)
{
    auto const question = target.find('?');
    if (question == std::string::npos)
        return {};
    httplib::Params params;
    httplib::detail::parse_query_text(target.substr(question + 1), params);
    auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

}

// The handlers capture `this`, so this object must outlive the last request the service passes to
// them.
FakeLoginService::FakeLoginService(FakeService& service)
    : m_service(service)
{
    m_service.on("POST", "/api/app-auth/start", [this](FakeRequest const& request) {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::lock_guard guard(m_lock);
        auto id = "login-id-" + std::to_string(m_ids.size() + 1);
        m_ids.push_back(id);
        // m_ports runs parallel to m_ids, so an entry is stored for each id, empty when the body
        // is broken or names no port. dump() turns the number 5000 into "5000".
        m_ports.push_back(body.is_object() && body.contains("port") ? body["port"].dump() : std::string());
        nlohmann::json answer {
            { "id", id },
            { "auth_url", m_service.base_url() + "/auth/app/authorize?id=" + id },
            { "expires_in", m_expires_in },
        };
        return FakeAnswer::json(200, answer.dump());
    });
    m_service.on("GET", "/auth/app/authorize", [this](FakeRequest const& request) {
        auto const id = query_of(request.target, "id");
        std::lock_guard guard(m_lock);
        std::string port;
        for (std::size_t i = 0; i < m_ids.size(); ++i) {
            if (m_ids[i] == id)
                port = m_ports[i];
        }
        FakeAnswer answer = FakeAnswer::text(302, "");
        std::string back = port.empty() ? "velmarin://auth?id=" + id : "http://127.0.0.1:" + port + "/cb?id=" + id;
        back += m_error ? "&error=" + *m_error : "&code=" + m_code;
        answer.headers.emplace_back("Location", back);
        return answer;
    });
    m_service.on("GET", "/auth/app/done", FakeAnswer::text(200, "done"));
    m_service.on("POST", "/api/app-auth/redeem", [this](FakeRequest const&) {
        std::lock_guard guard(m_lock);
        // The index stops at the last answer: with two scripted, calls use 0, 1, 1 and so on. The
        // list must not be empty, as at() would throw.
        auto const& answer = m_redeem.at(std::min(m_redeemed, m_redeem.size() - 1));
        ++m_redeemed;
        return answer;
    });
}

void FakeLoginService::set_code(std::string code)
{
    std::lock_guard guard(m_lock);
    m_code = std::move(code);
}

void FakeLoginService::set_error(std::optional<std::string> error)
{
    std::lock_guard guard(m_lock);
    m_error = std::move(error);
}

void FakeLoginService::set_expires_in(std::uint64_t seconds)
{
    std::lock_guard guard(m_lock);
    m_expires_in = seconds;
}

// Restarting the count makes the next redeem use the first of the new answers.
void FakeLoginService::set_redeem_answers(std::vector<FakeAnswer> answers)
{
    std::lock_guard guard(m_lock);
    m_redeem = std::move(answers);
    m_redeemed = 0;
}

std::vector<std::string> FakeLoginService::ids() const
{
    std::lock_guard guard(m_lock);
    return m_ids;
}

// Filters the service's own request log, so m_lock is not needed.
std::vector<std::string> FakeLoginService::bodies_to(std::string_view path) const
{
    std::vector<std::string> bodies;
    for (auto const& request : m_service.requests()) {
        if (request.path == path)
            bodies.push_back(request.body);
    }
    return bodies;
}

std::vector<std::string> FakeLoginService::start_bodies() const { return bodies_to("/api/app-auth/start"); }

std::vector<std::string> FakeLoginService::redeem_bodies() const { return bodies_to("/api/app-auth/redeem"); }

// Records the address, then walks the redirects. The lock is taken for short steps and not during
// a request, so another thread can read visited() meanwhile.
bool FakeBrowser::open(std::string const& url)
{
    bool following = false;
    {
        std::lock_guard guard(m_lock);
        m_opened.push_back(url);
        following = m_following;
    }
    if (!following)
        return true;
    std::string next = url;
    // Ten addresses at most; a chain still redirecting after the tenth gives false, which ends a
    // redirect loop.
    for (int hop = 0; hop < 10; ++hop) {
        {
            std::lock_guard guard(m_lock);
            m_visited.push_back(next);
        }
        auto parts = split_http(next);
        if (!parts)
            return true; // another scheme: the desktop would hand it to its program
        httplib::Client client(parts->first);
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        auto result = client.Get(parts->second);
        if (!result)
            return false;
        // A status other than 302 ends the walk as a success, a 404 included; false is kept for a
        // failed request or too many hops.
        if (result->status != 302)
            return true;
        next = result->get_header_value("Location");
    }
    return false;
}

std::vector<std::string> FakeBrowser::visited() const
{
    std::lock_guard guard(m_lock);
    return m_visited;
}

std::vector<std::string> FakeBrowser::opened() const
{
    std::lock_guard guard(m_lock);
    return m_opened;
}

void FakeBrowser::set_following(bool following)
{
    std::lock_guard guard(m_lock);
    m_following = following;
}

}
