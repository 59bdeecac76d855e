// SPDX-License-Identifier: MIT
#include "platform/net_stream.h"

#include "platform/linux/fd.h"
#include "platform/net_stream_test_hook.h"
#include "platform/thread.h"
#include "platform/time.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Carries a byte stream over a TCP socket, plain or under TLS, within deadlines the caller gives.
// Connecting resolves the host, tries its addresses in turn and keeps the first socket that
// connects; start_tls can then run a handshake over that socket, after which sending and receiving
// go through the TLS session instead of the bare descriptor. The socket is non-blocking: a TLS
// call that cannot go on reports which readiness it needs, and its loop waits for that and calls
// again. The TLS context and the optional test trust store are shared by the whole process.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// The name look-up has no deadline of its own: it runs on a thread of its own (named, so
// a list of the program's threads shows what it is), and a caller whose deadline passes
// leaves it to finish and free its answer alone.
struct Lookup {
    // Guards the fields below, which the look-up thread writes and the waiting caller reads.
    std::mutex lock;
    std::condition_variable done_changed;
    bool done { false };
    int status { 0 };
    AddrList list;
};

// The deadline is a point on the monotonic_ns clock, not a duration, so one value can be handed
// through all the steps of a connection.
Result<AddrList> resolve(std::string const& host, std::uint16_t port, std::int64_t deadline_ns)
{
    // Shared by the caller and the thread, so whichever finishes last frees it. The thread also
    // copies host and port, because the caller's strings may be gone before getaddrinfo returns.
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, port] {
        set_current_thread_kernel_name("net-resolve");
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // AI_ADDRCONFIG leaves out address families this machine has no address for;
        // AI_NUMERICSERV spares a service look-up, as the port is already a number.
        hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
        addrinfo* list = nullptr;
        int const status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
        std::lock_guard guard(lookup->lock);
        lookup->status = status;
        lookup->list.reset(list);
        lookup->done = true;
        lookup->done_changed.notify_all();
    }).detach();
    std::unique_lock guard(lookup->lock);
    // The flag is tested before the clock, so an answer that has arrived is used even when the
    // deadline has just passed. The time left is worked out again on each round because a wait can
    // wake early.
    while (!lookup->done) {
        std::int64_t const left_ns = deadline_ns - monotonic_ns();
        if (left_ns <= 0)
            return fail(timeout_error());
        lookup->done_changed.wait_for(guard, std::chrono::nanoseconds(left_ns));
    }
    // A name with no addresses gets the same error whether the resolver reports it by status or by
    // an empty list.
    if (lookup->status == EAI_NONAME || lookup->status == EAI_NODATA || (lookup->status == 0 && !lookup->list))
        return fail(Error::transport(TransportKind::Connect, "could not resolve to any address"));
    if (lookup->status != 0)
        return fail(Error::transport(TransportKind::Connect, ::gai_strerror(lookup->status)));
    return std::move(lookup->list);
}

// Connects one address before the deadline: the socket, -2 when the deadline passed, or
// -1 with `error` set.
int connect_one(addrinfo const& address, std::int64_t deadline_ns, int& error)
{
    // SOCK_NONBLOCK lets connect return at once with EINPROGRESS, so the wait can stop at the
    // deadline. The socket stays non-blocking afterwards, which the TLS loops rely on to get
    // control back.
    int const fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // The caller's errno arrives in `code` by value, before close can overwrite it.
    auto give_up = [&](int outcome, int code) {
        ::close(fd);
        error = code;
        return outcome;
    };
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return fd;
    if (errno != EINPROGRESS)
        return give_up(-1, errno);
    int const ready = wait_fd_ready(fd, POLLOUT, deadline_ns);
    if (ready == 0)
        return give_up(-2, 0);
    if (ready < 0)
        return give_up(-1, errno);
    // Readiness only says that the attempt has ended; SO_ERROR tells whether it succeeded or why
    // it failed.
    int so_error = 0;
    socklen_t length = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0)
        so_error = errno;
    if (so_error != 0)
        return give_up(-1, so_error);
    return fd;
}

// The one TLS context of the process: the system's roots, TLS 1.2 and 1.3, the peer
// always verified.
SSL_CTX* tls_context()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static SSL_CTX* const context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        if (made == nullptr)
            return made;
        SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(made, TLS1_3_VERSION);
        SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
        // A peer that drops the connection without TLS's own close ends the stream like a
        // plain one; what runs over it delimits its own messages.
        SSL_CTX_set_options(made, SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL_CTX_set_default_verify_paths(made);
        return made;
    }();
    return context;
}

// The store of the test authority that connections opened now trust (tests only; see
// net_stream_test_hook.h). Each connection takes its own reference when it starts.
struct TestTrust {
    std::mutex lock;
    // Null when no test authority is trusted; connections then verify against the context's own
    // roots.
    X509_STORE* store { nullptr };
};

TestTrust& test_trust()
{
    static TestTrust trust;
    return trust;
}

// The deepest reason the TLS library gives for the last failure of `ssl`.
std::string tls_reason(SSL* ssl, int code)
{
    std::string text;
    // A failed certificate check is looked at first, as its text says more than the general
    // handshake error queued beside it.
    if (long const verify = SSL_get_verify_result(ssl); verify != X509_V_OK)
        text = X509_verify_cert_error_string(verify);
    unsigned long error = 0;
    // The queue gives its oldest entry first, so the last one read is kept. Emptying it also keeps
    // these errors out of later calls on this thread.
    while (unsigned long const next = ERR_get_error())
        error = next;
    if (text.empty() && error != 0) {
        char buffer[256];
        ERR_error_string_n(error, buffer, sizeof buffer);
        text = buffer;
    }
    ERR_clear_error();
    if (text.empty())
        text = code == SSL_ERROR_SYSCALL ? "the connection ended during the handshake" : "handshake failed";
    return text;
}

// The TLS library writes to the socket with write(2), which raises SIGPIPE when the peer
// has gone. While one of its calls runs, the signal is blocked on this thread, and one it
// raised is taken from the thread's pending signals before the mask is restored.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending here was not raised by the TLS call, so the destructor must
        // leave it for its receiver.
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~SigpipeBlock()
    {
        // Callers read errno after the block has ended, to explain a failed TLS call, so the
        // clean-up must not change it.
        int const saved_errno = errno;
        if (!m_was_pending) {
            timespec const none {};
            // The zero timeout makes this a poll: it takes a pending SIGPIPE and stops as soon as
            // there is none.
            while (sigtimedwait(&m_pipe, nullptr, &none) == SIGPIPE) { }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
        errno = saved_errno;
    }
    SigpipeBlock(SigpipeBlock const&) = delete;
    SigpipeBlock& operator=(SigpipeBlock const&) = delete;

private:
    sigset_t m_pipe {};
    sigset_t m_old {};
    bool m_was_pending { false };
};

// Decides whether a certificate is matched by address or by DNS name, and accepts IPv4 and IPv6
// text without any look-up.
bool is_ip_address(std::string const& host)
{
    in6_addr v6 {};
    in_addr v4 {};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

}

// Owns the session but not the socket: SSL_set_fd leaves the descriptor open when the session is
// freed, so NetStream closes it.
struct NetStream::Tls {
    SSL* ssl { nullptr };
    ~Tls()
    {
        if (ssl != nullptr) {
            SigpipeBlock const block;
            SSL_free(ssl);
        }
    }
};

NetStream::NetStream(int fd)
    : m_fd(fd)
{
}

NetStream::NetStream(NetStream&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_tls(std::move(other.m_tls))
{
}

NetStream& NetStream::operator=(NetStream&& other) noexcept
{
    if (this != &other) {
        // The session refers to the descriptor, so it is freed before the socket is closed; the
        // destructor keeps the same order.
        m_tls.reset();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_tls = std::move(other.m_tls);
    }
    return *this;
}

NetStream::~NetStream()
{
    m_tls.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<NetStream> NetStream::connect(std::string const& host, std::uint16_t port, std::int64_t deadline_ns)
{
    auto list = resolve(host, port, deadline_ns);
    if (!list)
        return fail(std::move(list).error());
    int last_error = 0;
    // Addresses are tried in the resolver's order under one common deadline. A refused address
    // leads on to the next, but a timeout ends the loop, since no time is left for the others. If
    // all fail, the last error is reported.
    for (addrinfo const* at = list->get(); at != nullptr; at = at->ai_next) {
        int const fd = connect_one(*at, deadline_ns, last_error);
        if (fd >= 0)
            return NetStream(fd);
        if (fd == -2)
            return fail(timeout_error());
    }
    return fail(Error::transport(TransportKind::Connect, last_error != 0 ? std::strerror(last_error) : "could not resolve to any address"));
}

bool NetStream::set_no_delay()
{
    int on = 1;
    return ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

Result<void> NetStream::start_tls(std::string const& server_name, std::int64_t deadline_ns)
{
    SSL_CTX* context = tls_context();
    if (context == nullptr)
        return fail(Error::transport(TransportKind::Connect, "no TLS context"));
    // Held locally until the handshake succeeds, so each early return frees the session and leaves
    // m_tls untouched.
    auto tls = std::make_unique<Tls>();
    tls->ssl = SSL_new(context);
    if (tls->ssl == nullptr)
        return fail(Error::transport(TransportKind::Connect, "no TLS session"));
    if (SSL_set_fd(tls->ssl, m_fd) != 1)
        return fail(Error::transport(TransportKind::Connect, tls_reason(tls->ssl, 0)));
    // The certificate must name the host: an IP address by its address entry, a name by its
    // DNS entries; a name also goes out as SNI.
    {
        auto& trust = test_trust();
        // The lock is held until the session has its own reference; otherwise the store could be
        // freed between the test and the call.
        std::lock_guard guard(trust.lock);
        if (trust.store != nullptr && SSL_set1_verify_cert_store(tls->ssl, trust.store) != 1)
            return fail(Error::transport(TransportKind::Connect, "no trust store"));
    }
    X509_VERIFY_PARAM* param = SSL_get0_param(tls->ssl);
    // SNI carries only DNS names, so an address sets no server name.
    if (is_ip_address(server_name)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str()) != 1)
            return fail(Error::transport(TransportKind::Connect, "bad IP address"));
    } else {
        // A wildcard must fill its whole label: "*.host" can match, "w*.host" cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, server_name.c_str(), server_name.size()) != 1
            || SSL_set_tlsext_host_name(tls->ssl, server_name.c_str()) != 1)
            return fail(Error::transport(TransportKind::Connect, tls_reason(tls->ssl, 0)));
    }
    // SSL_get_error also looks at this thread's error queue, so an entry left from earlier would
    // make a mere request to wait look like a failure.
    ERR_clear_error();
    for (;;) {
        int outcome = 0;
        {
            // The inner scope ends before the wait, so SIGPIPE is blocked only while the library
            // runs.
            SigpipeBlock const block;
            outcome = SSL_connect(tls->ssl);
        }
        if (outcome == 1)
            break;
        int const code = SSL_get_error(tls->ssl, outcome);
        short events = 0;
        if (code == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (code == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else
            return fail(Error::transport(TransportKind::Connect, tls_reason(tls->ssl, code)));
        int const ready = wait_fd_ready(m_fd, events, deadline_ns);
        if (ready == 0)
            return fail(timeout_error());
        if (ready < 0)
            return fail(system_transport_error(TransportKind::Connect, errno, "poll"));
    }
    m_tls = std::move(tls);
    return {};
}

// The deadline covers the whole span, not each write. After an error, part of the bytes may
// already have gone out.
Result<void> NetStream::send_all(std::span<std::uint8_t const> bytes, std::int64_t deadline_ns)
{
    if (!m_tls)
        return send_fd_all(m_fd, { reinterpret_cast<char const*>(bytes.data()), bytes.size() }, deadline_ns);
    while (!bytes.empty()) {
        std::size_t written = 0;
        int outcome = 0;
        {
            SigpipeBlock const block;
            ERR_clear_error();
            outcome = SSL_write_ex(m_tls->ssl, bytes.data(), bytes.size(), &written);
        }
        if (outcome == 1) {
            // The span moves on only after a success, so a call repeated after a wait passes the
            // same bytes again, as the TLS library requires.
            bytes = bytes.subspan(written);
            continue;
        }
        int const code = SSL_get_error(m_tls->ssl, outcome);
        if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
            return fail(Error::transport(TransportKind::Request, code == SSL_ERROR_SYSCALL && errno != 0 ? std::strerror(errno) : tls_reason(m_tls->ssl, code)));
        // TLS may have to read before it can write, so the wait follows the reported code and not
        // the direction of the call.
        int const ready = wait_fd_ready(m_fd, code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline_ns);
        if (ready == 0)
            return fail(timeout_error());
        if (ready < 0)
            return fail(system_transport_error(TransportKind::Request, errno, "poll"));
    }
    return {};
}

// Returns as soon as some bytes are there, possibly fewer than the buffer holds. Under TLS, a
// result of 0 for a non-empty buffer means that the peer ended the stream.
Result<std::size_t> NetStream::receive_some(std::span<std::uint8_t> buffer, std::int64_t deadline_ns)
{
    if (!m_tls)
        return receive_fd_some(m_fd, { reinterpret_cast<char*>(buffer.data()), buffer.size() }, deadline_ns);
    for (;;) {
        std::size_t got = 0;
        int outcome = 0;
        {
            SigpipeBlock const block;
            ERR_clear_error();
            outcome = SSL_read_ex(m_tls->ssl, buffer.data(), buffer.size(), &got);
        }
        if (outcome == 1)
            return got;
        int const code = SSL_get_error(m_tls->ssl, outcome);
        // The peer sent TLS's own closing message, which is the orderly end of the stream.
        if (code == SSL_ERROR_ZERO_RETURN)
            return std::size_t { 0 };
        if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
            // A peer that closes the connection without TLS's own close is an end of the
            // stream all the same.
            if (code == SSL_ERROR_SYSCALL && errno == 0)
                return std::size_t { 0 };
            return fail(Error::transport(TransportKind::Body, code == SSL_ERROR_SYSCALL ? std::strerror(errno) : tls_reason(m_tls->ssl, code)));
        }
        int const ready = wait_fd_ready(m_fd, code == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline_ns);
        if (ready == 0)
            return fail(timeout_error());
        if (ready < 0)
            return fail(system_transport_error(TransportKind::Body, errno, "poll"));
    }
}

// Gives the first fault found as text, or an empty string for a name that passes.
std::string tls_server_name_fault(std::string_view host)
{
    if (host.empty())
        return "empty name";
    // Addresses are accepted before the name rules, which would refuse the colons of IPv6.
    if (is_ip_address(std::string(host)))
        return {};
    if (host.size() > 253)
        return "name longer than 253 bytes";
    std::size_t label = 0;
    // Runs one step past the last character, so the final label is checked as if a dot followed
    // it.
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            // An empty label is allowed only at the very end: "a.b." passes, while "a..b" fails at
            // its second dot, where the label length is still 0.
            if (label == 0 && i != host.size())
                return "empty label";
            if (label > 63)
                return "label longer than 63 bytes";
            label = 0;
            continue;
        }
        char const c = host[i];
        bool const allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return "invalid character in name";
        ++label;
    }
    return {};
}

namespace testing_hooks {

Result<TrustedTestAuthority> trust_test_authority(std::string_view pem)
{
    // The BIO reads the caller's bytes in place, so `pem` has to stay valid until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr)
        return fail(std::string("out of memory"));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (certificate == nullptr)
        return fail(std::string("not a PEM certificate"));
    X509_STORE* store = X509_STORE_new();
    // The system's roots are loaded as well, so ordinary servers still verify while the test
    // authority is trusted.
    bool const filled = store != nullptr && X509_STORE_set_default_paths(store) == 1 && X509_STORE_add_cert(store, certificate) == 1;
    // The store holds its own reference to the certificate, so this one is released whether or not
    // filling succeeded.
    X509_free(certificate);
    if (!filled) {
        X509_STORE_free(store);
        return fail(std::string("the authority was not added"));
    }
    auto& trust = test_trust();
    std::lock_guard guard(trust.lock);
    // Only one authority can be trusted at a time; a second request drops its own store and leaves
    // the first in force.
    if (trust.store != nullptr) {
        X509_STORE_free(store);
        return fail(std::string("another test authority is trusted already"));
    }
    trust.store = store;
    TrustedTestAuthority held;
    // Marks the one object whose destructor withdraws the trust; a move hands the mark on, so the
    // store is released once.
    held.m_owner = true;
    return held;
}

TrustedTestAuthority::TrustedTestAuthority(TrustedTestAuthority&& other) noexcept
    : m_owner(std::exchange(other.m_owner, false))
{
}

TrustedTestAuthority::~TrustedTestAuthority()
{
    if (!m_owner)
        return;
    auto& trust = test_trust();
    std::lock_guard guard(trust.lock);
    // Connections opened meanwhile hold references of their own.
    X509_STORE_free(std::exchange(trust.store, nullptr));
}

}

}
