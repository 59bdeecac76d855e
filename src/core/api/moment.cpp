// SPDX-License-Identifier: MIT
#include "core/api/moment.h"

#include "core/api/calls.h"
#include "core/clock.h"
#include "core/time_source.h"

namespace velmarin {

namespace {

// Makes the signed calls for the moment and for nearby presence. Each builds a request and passes
// it through `send_signed`, where TRY hands the first failure straight back, so decoding happens
// only after a checked answer. The moment call also reads the clock on both sides of the exchange.
std::uint64_t wall_now_ms(TimeSource const* time)
{
    if (!time)
        return unix_now_ms();
    std::int64_t ms = time->wall_ms();
    // A clock before 1970 counts as 0 instead of wrapping to a huge unsigned number.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Signs, sends and checks a request.
Result<HttpResponse> send_signed(ApiClient const& client, HttpRequest request)
{
    TRY(with_bearer(client, request));
    auto response = TRY(send_api_request(client, request));
    return check_response(std::move(response));
}

}

Result<Moment> fetch_moment(ApiClient const& client, MomentClock const& clock)
{
    std::uint64_t start_ms = wall_now_ms(clock.time);
    auto response = TRY(send_signed(client, api_request(client, HttpMethod::Get, "/api/moment")));
    auto moment = TRY(decode_answer<Moment>(response));
    // Read after decoding, so the span includes it; failures have returned by now and give no
    // sample.
    std::uint64_t end_ms = wall_now_ms(clock.time);
    if (clock.on_sample)
        clock.on_sample(start_ms, end_ms, moment.server_now);
    return moment;
}

Result<NearbyReply> put_nearby_presence(ApiClient const& client, std::optional<std::string_view> instance_key)
{
    // The key's presence picks both method and body here, so the two cannot disagree.
    HttpRequest request = api_request(client, instance_key ? HttpMethod::Put : HttpMethod::Delete, "/api/nearby/presence");
    if (instance_key)
        api_calls::set_json_body(request, { { "instance_key", *instance_key } });
    auto response = TRY(send_signed(client, std::move(request)));
    return decode_answer<NearbyReply>(response);
}

Result<void> reply_nearby_invite(ApiClient const& client, std::string_view invite_id, InviteAnswer answer)
{
    // The id comes from the service and goes into the path: nothing else may get there.
    if (!is_safe_id(invite_id))
        return fail("invalid invite id");
    std::string path = "/api/nearby/invites/";
    path += invite_id;
    path += answer == InviteAnswer::Accept ? "/accept" : "/decline";
    TRY(send_signed(client, api_request(client, HttpMethod::Post, path)));
    return {};
}

}
