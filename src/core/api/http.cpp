// SPDX-License-Identifier: MIT
#include "core/api/http.h"

#include "base/ascii.h"
#include "core/api/web_url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>

namespace velmarin {

namespace {

// Sends one blocking HTTP request through its own libcurl handle and collects the answer in a
// `Transfer` on the stack of `send`. While curl_easy_perform runs, libcurl calls `on_header` for
// header lines and `on_body` for body data. Both work on that one `Transfer`, and the body step
// relies on the status and announced length that the header step left there. Afterwards `send`
// chooses: a refusal whose headers were complete is returned as an answer, any other failure
// becomes an error sorted by `kind_of`, and a success takes its body out of the `BodyBuffer`.
void global_init_once()
{
    // The flag is shared by all clients in the process. A second thread arriving during the first
    // call waits until the set-up has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lets a unique_ptr own the handle, so that every return path of `send` cleans it up.
struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The body as it arrives, held once. With an announced length it is one text sized for it
// at once. Without one it is a list of pieces, each sized when it starts (16 KiB, then
// twice the one before, up to 4 MiB) and filled before the next starts; `take` joins them
// into one text of the exact size, letting each piece go as soon as it is copied. Growing
// one text instead would copy it at every doubling and could hold twice the cap.
class BodyBuffer {
public:
    // Counts bytes over all pieces; `on_body` adds the incoming bytes to it for the cap check.
    std::size_t size() const { return m_size; }

    void append(char const* data, std::size_t bytes, std::optional<std::uint64_t> announced)
    {
        // The announced length is used for the first piece only, and only if it covers the bytes
        // in hand. A length of 0, or one smaller than this chunk, falls through to the 16 KiB
        // start. `on_header` turns away a length over the cap before the body begins, which keeps
        // this reservation bounded.
        if (m_pieces.empty() && announced && *announced > 0 && *announced >= bytes)
            start_piece(static_cast<std::size_t>(*announced));
        // One chunk may span several pieces. With no announced length, 40 KiB arriving first puts
        // 16 KiB into the first piece and 24 KiB into a second one of 32 KiB, which keeps 8 KiB
        // free for the next call.
        while (bytes > 0) {
            if (m_pieces.empty() || m_pieces.back().size() == m_pieces.back().capacity())
                start_piece(m_pieces.empty() ? first_piece_bytes : std::min(m_pieces.back().capacity() * 2, max_piece_bytes));
            // Taken only after `start_piece`, because emplace_back may move the strings and leave
            // an earlier reference dangling.
            auto& piece = m_pieces.back();
            // Never more than the free room, so that the append cannot make the string reallocate
            // and copy what it holds.
            std::size_t const taken = std::min(bytes, piece.capacity() - piece.size());
            piece.append(data, taken);
            data += taken;
            bytes -= taken;
            m_size += taken;
        }
    }

    std::string take()
    {
        // A single piece is moved out without a copy, the usual case when the length was
        // announced. No pieces at all, an empty body, goes through the joining below and gives an
        // empty text.
        if (m_pieces.size() == 1)
            return std::move(m_pieces.front());
        std::string whole;
        whole.reserve(m_size);
        for (auto& piece : m_pieces) {
            whole += piece;
            // The swap gives the piece's memory back at once; clear() would keep the capacity
            // until the whole list goes.
            std::string().swap(piece);
        }
        m_pieces.clear();
        m_size = 0;
        return whole;
    }

private:
    static constexpr std::size_t first_piece_bytes = 16u << 10;
    static constexpr std::size_t max_piece_bytes = 4u << 20;

    // Reserves without filling: the size stays 0 and the capacity tells `append` when the piece is
    // full.
    void start_piece(std::size_t bytes)
    {
        m_pieces.emplace_back();
        m_pieces.back().reserve(bytes);
    }

    // Every piece but the last is filled to its capacity.
    std::vector<std::string> m_pieces;
    // The sum of the piece lengths, kept so that the cap check need not walk the list.
    std::size_t m_size { 0 };
};

// What the two callbacks and `send` share for one request. The callbacks write `status`;
// `response.status` is filled in by `send` at the end.
struct Transfer {
    HttpResponse response;
    BodyBuffer body;
    std::size_t max_bytes { 0 };
    // Set by a callback just before it stops the transfer. libcurl reports such a stop as a plain
    // write error, so this is how `send` knows the size was the reason.
    bool over_cap { false };
    // The status of the latest status line, and whether its header block ended.
    std::uint16_t status { 0 };
    bool headers_done { false };
    // A refusal announced a body over the cap: it is not read.
    bool skip_body { false };
    // The body length the latest header block announced.
    std::optional<std::uint64_t> announced;
    // Borrowed from the caller of `send` and set before the transfer starts; `on_body` uses it
    // without a null check.
    HttpRequest const* request { nullptr };
};

// Decides whether body pieces are reported, whether a too long announcement is a failure or a
// skipped body, and whether a broken transfer still counts as an answer.
bool is_success(std::uint16_t status)
{
    return status >= 200 && status <= 299;
}

// "HTTP/1.1 404 Not Found" or "HTTP/2 404": the three digits after the first blank.
std::uint16_t status_of_line(std::string_view line)
{
    // "HTTP/2 404" has its blank at index 6 and needs at least 10 characters, which it just has.
    // "HTTP/2 40" has 9 and gives 0.
    auto blank = line.find(' ');
    if (blank == std::string_view::npos || line.size() < blank + 4)
        return 0;
    std::uint16_t status = 0;
    auto digits = line.substr(blank + 1, 3);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    // All three characters must be digits: for "20x" the parse stops after "20", so the result is
    // 0.
    return ec == std::errc {} && end == digits.data() + digits.size() ? status : 0;
}

// Any return value other than the byte count makes libcurl abort with CURLE_WRITE_ERROR.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    // Checked before anything is stored, so the buffer never exceeds the cap. With a cap of 100
    // and 80 bytes held, 20 more are accepted, while 21 more end the transfer and none of them is
    // kept.
    if (transfer->body.size() + bytes > transfer->max_bytes) {
        transfer->over_cap = true;
        return 0;
    }
    transfer->body.append(data, bytes, transfer->announced);
    if (transfer->request->on_body_piece && is_success(transfer->status))
        transfer->request->on_body_piece(bytes, transfer->announced);
    return bytes;
}

// libcurl passes one complete header line per call, without a terminating zero, hence the view
// with an explicit length. As in `on_body`, a return value other than the byte count aborts.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    // Without its line end, the blank line that closes a header block becomes an empty view, which
    // is tested below.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line (after "100 Continue" or an informational answer) starts over.
        transfer->response.headers.clear();
        // Known before any Content-Length line of the same block, whose handling depends on it.
        transfer->status = status_of_line(line);
        transfer->headers_done = false;
        transfer->skip_body = false;
        transfer->announced.reset();
        return bytes;
    }
    if (line.empty()) {
        // A 1xx block ends here too, but the real answer is still to come, so it does not count as
        // done.
        transfer->headers_done = transfer->status >= 200;
        // Returning 0 aborts before the body. `send` then finds finished headers with a refusal
        // status and returns that answer with an empty body.
        return transfer->headers_done && transfer->skip_body ? 0 : bytes;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return bytes;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    if (ascii_iequals(line.substr(0, colon), "Content-Length")) {
        // An announced length over the cap ends the transfer before any of the body is read.
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc {})
            transfer->announced = length;
        // A number too big for 64 bits counts as over the cap. Text that is no number leaves
        // `announced` empty, and the header is merely stored.
        if (ec == std::errc::result_out_of_range || (ec == std::errc {} && length > transfer->max_bytes)) {
            if (!is_success(transfer->status)) {
                // A refusal stays a refusal; its status is all that is needed of it.
                transfer->skip_body = true;
                // The transfer goes on to the end of the header block so that the other headers
                // are still collected; this Content-Length line itself is not stored.
                return bytes;
            }
            transfer->over_cap = true;
            return 0;
        }
    }
    transfer->response.headers.push_back(HttpHeader { std::string(line.substr(0, colon)), std::string(value) });
    return bytes;
}

// CURLE_WRITE_ERROR is also what a stop by one of the callbacks gives, and it lands in Body. Codes
// not listed end up as Other.
TransportKind kind_of(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return TransportKind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return TransportKind::Connect;
    case CURLE_SEND_ERROR:
        return TransportKind::Request;
    case CURLE_RECV_ERROR:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return TransportKind::Body;
    default:
        return TransportKind::Other;
    }
}

// The URL without its query and fragment, for failure texts.
std::string_view url_without_query(std::string_view url)
{
    return url.substr(0, url.find_first_of("?#"));
}

}

// The names must stay string literals: `send` passes data() to libcurl, which needs the
// terminating zero.
std::string_view http_method_name(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get:
        return "GET";
    case HttpMethod::Post:
        return "POST";
    case HttpMethod::Put:
        return "PUT";
    case HttpMethod::Delete:
        return "DELETE";
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return "GET";
}

// The view points into this response and is valid only while its headers stay unchanged.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const
{
    for (auto const& h : headers) {
        if (ascii_iequals(h.name, name))
            return std::string_view(h.value);
    }
    return std::nullopt;
}

std::string request_debug_text(HttpRequest const& request)
{
    // Unlike the failure texts of `send`, this shows the URL with its query.
    std::string out = fmt::format("{} {}", http_method_name(request.method), request.url);
    for (auto const& h : request.headers)
        out += fmt::format("\n{}: {}", h.name, h.sensitive ? std::string_view("<hidden>") : std::string_view(h.value));
    return out;
}

// Both marks are needed, since EFBIG alone could also come from a file operation. `send` puts it
// on the cause of the transport error.
bool is_answer_too_large(Error const& failure)
{
    auto const* system = failure.find<SystemInfo>();
    return failure.holds<TransportInfo>() && system && system->errno_value == EFBIG;
}

// The views refer to literals and stay valid for good. A code outside the table, such as 306, gets
// the default text even if it lies in a known range.
std::string_view http_reason_phrase(std::uint16_t status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
    }
}

Result<std::string> canonical_request_url(std::string_view url)
{
    auto const parsed = parse_url(url);
    if (!parsed)
        return fail("URL が読めません: " + parsed.error().text());
    // Parsing alone is not enough: an address with another scheme, or with an empty host, may be
    // readable and still be nothing to send to.
    if ((parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty())
        return fail(std::string("http か https の URL ではありません"));
    return parsed->text();
}

HttpClient::HttpClient(std::vector<HttpHeader> default_headers, HttpLimits limits)
    : m_default_headers(std::move(default_headers))
    , m_limits(limits)
{
    // Done in the constructor so that it comes before any curl_easy_init in `send`.
    global_init_once();
}

// Each call builds its own handle, header list and `Transfer`, and leaves the client unchanged.
Result<HttpResponse> HttpClient::send(HttpRequest const& request) const
{
    auto const address = canonical_request_url(request.url);
    // A bad address is reported before libcurl is touched, as a transport failure of kind Other
    // with the parse failure as its cause.
    if (!address) {
        return unexpected(Error::transport(TransportKind::Other,
            fmt::format("HTTP の送受信に失敗しました（{} {}）", http_method_name(request.method), url_without_query(request.url)))
                              .caused_by(address.error()));
    }
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    VERIFY(handle && "curl_easy_init failed");
    CURL* curl = handle.get();

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    auto add_header = [&](std::string const& line) {
        // The append returns the head of the list, usually the pointer already owned. Ownership is
        // therefore released before the reset, which would otherwise free the list just extended.
        // On failure the old list is intact and still owned.
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        VERIFY(grown && "curl_slist_append failed");
        (void)header_list.release();
        header_list.reset(grown);
    };
    // Looks at the request's own headers only, not at the defaults.
    auto has_header = [&](std::string_view name) {
        return std::ranges::any_of(request.headers, [&](HttpHeader const& h) { return ascii_iequals(h.name, name); });
    };
    // A default gives way to a request header of the same name in any case, so the two are not
    // both sent.
    for (auto const& h : m_default_headers) {
        if (!has_header(h.name))
            add_header(h.name + ": " + h.value);
    }
    for (auto const& h : request.headers)
        add_header(h.name + ": " + h.value);
    if ((request.body || request.method == HttpMethod::Post) && !has_header("Content-Type"))
        add_header("Content-Type:"); // no made-up form type for a body we did not type
    // A name with nothing after the colon makes libcurl drop that header. Otherwise it may send
    // "Expect: 100-continue" with a larger body and wait for the server's go-ahead.
    add_header("Expect:");

    Transfer transfer;
    transfer.request = &request;
    transfer.max_bytes = request.max_answer_bytes > 0 ? request.max_answer_bytes : m_limits.max_answer_bytes;
    // Starts zeroed so that an empty text means libcurl wrote no details; it has to outlive the
    // transfer.
    char error_text[CURL_ERROR_SIZE] = {};

    std::int64_t total_ms = request.total_ms > 0 ? request.total_ms : m_limits.total_ms;
    curl_easy_setopt(curl, CURLOPT_URL, address->c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A request to this machine may carry the token in clear: never through a proxy, by
    // whichever of its names it was addressed.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_limits.connect_ms));
    // Counts from the start and so includes connecting. A request can set this limit for itself,
    // but not the connect limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total_ms));
    // libcurl keeps only the pointer, so `header_list` must live until the transfer is over.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    switch (request.method) {
    case HttpMethod::Get:
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        break;
    case HttpMethod::Post:
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        break;
    case HttpMethod::Put:
    case HttpMethod::Delete:
        // Replaces only the method word; whether a body goes along is decided by the body options
        // below.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, http_method_name(request.method).data());
        break;
    }
    if (request.body) {
        // The bytes are not copied and must stay in place during the transfer, which holds as
        // `request` outlives it. The explicit size lets a body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == HttpMethod::Post) {
        // Without these fields libcurl would ask its read callback for the POST body, by default
        // from standard input. A length of 0 gives a POST with no content.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t { 0 });
    }

    // Blocks until the transfer ends; both callbacks and the caller's `on_body_piece` run inside
    // this call, on this thread.
    CURLcode code = curl_easy_perform(curl);
    // Comes before the check of `over_cap`, which a refusal with a long body sets as well: a 404
    // that runs over the cap is returned as 404, not as an answer too large.
    if (code != CURLE_OK && transfer.headers_done && !is_success(transfer.status)) {
        // The status decides before the body: a refusal whose body was cut off, ran over
        // the cap or the time limit is still that refusal, with a body that counts as empty.
        transfer.response.status = transfer.status;
        transfer.response.body.clear();
        return std::move(transfer.response);
    }
    if (code != CURLE_OK) {
        TransportKind kind = kind_of(code);
        // The buffer's text is more specific than the general one for the code, which serves when
        // the buffer is empty.
        std::string cause = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
        // An answer over the cap is marked with EFBIG so that callers can tell it apart.
        ErrorDetail cause_detail;
        if (transfer.over_cap) {
            kind = TransportKind::Body;
            cause = fmt::format("答えが大きすぎます（{} バイトまで）", transfer.max_bytes);
            cause_detail = SystemInfo { EFBIG };
        }
        return unexpected(Error::transport(kind,
            fmt::format("HTTP の送受信に失敗しました（{} {}）", http_method_name(request.method), url_without_query(request.url)))
                              .caused_by(Error(std::move(cause), cause_detail)));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Clamped so that the narrowing to 16 bits cannot wrap.
    transfer.response.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 999L));
    transfer.response.body = transfer.body.take();
    // The explicit move is needed because a member of a local is not moved on return by itself.
    return std::move(transfer.response);
}

}
