// SPDX-License-Identifier: MIT
#include "app/remote_ui/server_probe.h"

#include "core/api/http.h"
#include "core/api/web_url.h"
#include "core/message_ids.h"
#include "core/messages.h"

#include <fmt/format.h>

namespace velmarin {

// Tells whether the server is usable by requesting "/desktop/" on its origin, so a path in the
// configured URL plays no part. A server that gave no answer and one that answered with an
// unwelcome status produce different messages.
Result<void> probe_server(std::string_view server_url)
{
    auto server = TRY(parse_server_url(server_url));
    HttpLimits limits;
    // Connecting may use up the whole time allowed, but gets no extra time beyond it.
    limits.connect_ms = probe_limit_ms;
    limits.total_ms = probe_limit_ms;
    HttpClient client({}, limits);
    HttpRequest request;
    request.url = url_origin(server) + "/desktop/";
    auto answer = client.send(request);
    if (!answer)
        return fail(std::string(message_text(current_lang(), msg::server_unreachable)));
    if (answer->status >= 200 && answer->status <= 299)
        return {};
    return fail(format_message(current_lang(), msg::server_not_responding, { fmt::format("{}", answer->status) }));
}

}
