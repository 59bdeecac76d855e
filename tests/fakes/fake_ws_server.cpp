// SPDX-License-Identifier: MIT
#include "fakes/fake_ws_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velmarin::fakes {

namespace {

// Issues short-lived certificates and runs a loopback server whose script plays the server side of
// one connection at a time. TestAuthority signs identities with its own key, and FakeWsServer
// loads one when TLS is wanted. Its thread accepts clients and hands each to the script as a
// FakeWsPeer. The peer collects bytes in m_buffer through receive, and read_request and read_frame
// cut complete pieces from it, so a script reads the request before it answers the upgrade or
// reads frames. Frames are not checked against the protocol in either direction.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

void require(bool ok, char const* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test authority: ") + what);
}

Pkey new_key()
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    require(key != nullptr, "key");
    return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, char const* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Gives the extension code both certificates. The "hash" key identifier is computed from the
    // subject's public key, so the key must be set before extensions are added.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stored a copy, so the original is still owned here.
    X509_EXTENSION_free(extension);
}

// Leaves the issuer, the extensions and the signature to the caller, who must sign last.
Certificate new_certificate(EVP_PKEY* key, char const* common_name, long serial)
{
    Certificate certificate(X509_new());
    require(certificate != nullptr, "certificate");
    // The version field counts from zero, so 2 means X.509 version 3, the one that allows
    // extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from one hour ago until 24 hours from now, so a peer whose clock is slightly behind
    // still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    // This name belongs to the certificate and is edited in place, so it is not freed here.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(common_name), -1, -1, 0);
    return certificate;
}

std::string pem_of(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    long const size = BIO_get_mem_data(bio, &data);
    // The data pointer leads into the BIO's own memory, so the text is copied before the BIO is
    // freed.
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

std::string pem_of(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long const size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}

struct TestAuthority::Keys {
    Pkey key;
    Certificate certificate;
};

TestAuthority::TestAuthority()
    : m_keys(std::make_unique<Keys>())
{
    m_keys->key = new_key();
    m_keys->certificate = new_certificate(m_keys->key.get(), "Velmarin test authority", 1);
    X509* certificate = m_keys->certificate.get();
    // Issuer and subject are the same, which makes this a self-signed root.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(certificate, certificate, NID_subject_key_identifier, "hash");
    // The signature covers the names and extensions, so it comes after them. X509_sign returns the
    // signature's size, or 0 on failure.
    require(X509_sign(certificate, m_keys->key.get(), EVP_sha256()) > 0, "sign");
    m_pem = pem_of(certificate);
}

// Defined here because the unique_ptr can only destroy Keys where the type is complete.
TestAuthority::~TestAuthority() = default;

TlsIdentity TestAuthority::issue(std::vector<std::string> const& dns_names, std::vector<std::string> const& ip_addresses) const
{
    Pkey key = new_key();
    // Shared by all authorities and threads, so each issued certificate gets its own serial, the
    // first being 101. The authority's own certificate uses 1.
    static std::atomic<long> serial { 100 };
    Certificate certificate = new_certificate(key.get(), dns_names.empty() ? "server" : dns_names.front().c_str(), ++serial);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(m_keys->certificate.get()));
    std::string names;
    for (auto const& name : dns_names)
        names += (names.empty() ? "DNS:" : ",DNS:") + name;
    for (auto const& address : ip_addresses)
        names += (names.empty() ? "IP:" : ",IP:") + address;
    if (!names.empty())
        add_extension(certificate.get(), m_keys->certificate.get(), NID_subject_alt_name, names.c_str());
    add_extension(certificate.get(), m_keys->certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate.get(), m_keys->certificate.get(), NID_ext_key_usage, "serverAuth");
    require(X509_sign(certificate.get(), m_keys->key.get(), EVP_sha256()) > 0, "sign");
    return TlsIdentity { pem_of(certificate.get()), pem_of(key.get()) };
}

// Owns the context through m_tls, so it is also freed when the server's constructor throws later
// on.
struct FakeWsServer::Tls {
    SSL_CTX* context { nullptr };
    ~Tls()
    {
        if (context != nullptr)
            SSL_CTX_free(context);
    }
};

FakeWsServer::FakeWsServer(Script script, std::optional<TlsIdentity> tls)
    : m_script(std::move(script))
{
    // A client that goes away mid-write must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    if (tls) {
        m_tls = std::make_unique<Tls>();
        m_tls->context = SSL_CTX_new(TLS_server_method());
        BIO* certificate_bio = BIO_new_mem_buf(tls->certificate_pem.data(), static_cast<int>(tls->certificate_pem.size()));
        X509* certificate = PEM_read_bio_X509(certificate_bio, nullptr, nullptr, nullptr);
        BIO_free(certificate_bio);
        BIO* key_bio = BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        BIO_free(key_bio);
        // The null checks come first, so a PEM text that cannot be parsed never reaches the
        // context.
        bool const ok = certificate != nullptr && key != nullptr && SSL_CTX_use_certificate(m_tls->context, certificate) == 1
            && SSL_CTX_use_PrivateKey(m_tls->context, key) == 1;
        // The context holds its own references by now, so these are released whether loading
        // worked or not. Both calls accept null.
        X509_free(certificate);
        EVP_PKEY_free(key);
        if (!ok)
            throw std::runtime_error("fake WebSocket server: bad TLS identity");
    }
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_listen_fd < 0 || ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listen_fd, 16) != 0)
        throw std::runtime_error("fake WebSocket server: cannot listen");
    // The zeroed address asked for port 0, so the system chose a free port, which is read back
    // here.
    socklen_t length = sizeof address;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, since run uses the context and the socket. Clients can connect as soon as the
    // constructor returns, because the socket is already listening.
    m_thread = std::thread([this] { run(); });
}

FakeWsServer::~FakeWsServer()
{
    // The accept loop notices the flag within its 20 ms poll, and receive checks it too, so a
    // script waiting for data gives up. The listening socket is closed only after the thread that
    // polls it has ended.
    m_stop = true;
    m_thread.join();
    ::close(m_listen_fd);
}

std::string FakeWsServer::url(std::string_view scheme, std::string_view host) const
{
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(m_port) + "/";
}

void FakeWsServer::run()
{
    while (!m_stop) {
        pollfd pfd { m_listen_fd, POLLIN, 0 };
        if (::poll(&pfd, 1, 20) <= 0)
            continue;
        int const fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Every blocking call on the connection gives up after a while.
        timeval limit { 5, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        FakeWsPeer peer;
        // Taken before the TLS handshake, so a connection that fails there uses up an index as
        // well.
        peer.m_index = m_connections.fetch_add(1);
        peer.m_fd = fd;
        peer.m_stop = &m_stop;
        SSL* ssl = nullptr;
        if (m_tls) {
            ssl = SSL_new(m_tls->context);
            SSL_set_fd(ssl, fd);
            // A client that rejects the certificate ends up here: it is counted in m_refused and
            // the script does not run for it.
            if (SSL_accept(ssl) != 1) {
                ++m_refused;
                SSL_free(ssl);
                ::close(fd);
                continue;
            }
            peer.m_ssl = ssl;
        }
        // Runs on the server's thread, so other clients wait in the backlog until it returns. The
        // peer must not be used afterwards, because its connection is closed right below.
        m_script(peer);
        if (ssl != nullptr)
            SSL_free(ssl);
        ::close(fd);
    }
}

// Adds one chunk to m_buffer and returns its size. Zero means the deadline passed, the server is
// stopping or the connection ended, and only the last of these sets m_ended.
std::size_t FakeWsPeer::receive(std::chrono::steady_clock::time_point deadline)
{
    if (m_ended)
        return 0;
    auto* ssl = static_cast<SSL*>(m_ssl);
    // OpenSSL may already hold decrypted bytes that poll on the socket cannot see. Without this
    // check the loop could wait for data that has arrived.
    while (ssl == nullptr || SSL_pending(ssl) == 0) {
        if (m_stop->load() || std::chrono::steady_clock::now() >= deadline)
            return 0;
        pollfd pfd { m_fd, POLLIN, 0 };
        if (::poll(&pfd, 1, 20) > 0)
            break;
    }
    std::uint8_t chunk[4096];
    long got = 0;
    if (ssl != nullptr) {
        int const n = SSL_read(ssl, chunk, sizeof chunk);
        got = n;
    } else {
        got = ::recv(m_fd, chunk, sizeof chunk, 0);
    }
    // An orderly close, an error and the socket's own receive timeout all count as the end, after
    // which later calls return at once.
    if (got <= 0) {
        m_ended = true;
        return 0;
    }
    m_buffer.insert(m_buffer.end(), chunk, chunk + got);
    return static_cast<std::size_t>(got);
}

bool FakeWsPeer::read_request(std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The view is made anew in each round because receive may move the buffer's memory.
        std::string_view const held(reinterpret_cast<char const*>(m_buffer.data()), m_buffer.size());
        if (auto end = held.find("\r\n\r\n"); end != std::string_view::npos) {
            // The 4 covers the blank line that ends the request. Bytes after it stay in m_buffer
            // for read_frame.
            m_request = std::string(held.substr(0, end + 4));
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(end + 4));
            return true;
        }
        if (receive(deadline) == 0)
            return false;
    }
}

std::optional<std::string> FakeWsPeer::header(std::string_view name) const
{
    std::string_view rest(m_request);
    while (!rest.empty()) {
        auto const end = rest.find("\r\n");
        std::string_view const line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 2);
        auto const colon = line.find(':');
        // Compares lengths first: for "Host" the colon must be at position 4. The request line
        // "GET / HTTP/1.1" has no colon and is skipped as well.
        if (colon != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size(); ++i)
            same = same && lower(line[i]) == lower(name[i]);
        if (!same)
            continue;
        // Leading spaces are dropped and trailing ones kept. The first matching header wins.
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        return std::string(value);
    }
    return std::nullopt;
}

std::string ws_accept_value(std::string const& key)
{
    // The WebSocket standard fixes this text: the answer is the Base64 form of the SHA-1 digest of
    // key and text. The 20 digest bytes become 28 characters, which fit the buffer below.
    std::string const text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    unsigned char encoded[64] {};
    int const size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char const*>(encoded), static_cast<std::size_t>(size));
}

void FakeWsPeer::answer_upgrade(std::string_view extra)
{
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    // A request without the key header is still answered, with the value computed from an empty
    // key.
    answer += "Sec-WebSocket-Accept: " + ws_accept_value(header("Sec-WebSocket-Key").value_or("")) + "\r\n\r\n";
    // Sent together with the response, so a client may find its first frames in the same read as
    // the headers.
    answer += extra;
    (void)send(answer);
}

bool FakeWsPeer::send(std::string_view bytes)
{
    // A call may take only part of the bytes, so the rest is offered again until none are left or
    // a call fails.
    while (!bytes.empty()) {
        long sent = 0;
        if (m_ssl != nullptr)
            sent = SSL_write(static_cast<SSL*>(m_ssl), bytes.data(), static_cast<int>(bytes.size()));
        else
            sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string FakeWsPeer::frame(std::uint8_t opcode, std::string_view payload, bool fin,
    std::optional<std::array<std::uint8_t, 4>> mask, bool long_length)
{
    std::string out;
    // The top bit marks the final fragment, so a final frame with opcode 1 starts with 0x81. The
    // opcode's upper bits are not cleared, which lets a script set the reserved bits.
    out += static_cast<char>((fin ? 0x80 : 0) | opcode);
    char const mask_bit = mask ? static_cast<char>(0x80) : 0;
    std::uint64_t const length = payload.size();
    // Up to 125 the length fits in this byte. Up to 65535 it is the marker 126 and two bytes, so
    // 300 becomes 126, 0x01, 0x2C. Anything longer takes the marker 127 and eight bytes, a form
    // that long_length forces on short payloads too.
    if (length <= 125 && !long_length) {
        out += static_cast<char>(mask_bit | static_cast<char>(length));
    } else if (length <= 0xFFFF && !long_length) {
        out += static_cast<char>(mask_bit | 126);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length);
    } else {
        out += static_cast<char>(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>(length >> shift);
    }
    if (mask)
        out.append(reinterpret_cast<char const*>(mask->data()), 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        out += mask ? static_cast<char>(payload[i] ^ (*mask)[i % 4]) : payload[i];
    return out;
}

bool FakeWsPeer::send_frame(std::uint8_t opcode, std::string_view payload, bool fin, std::optional<std::array<std::uint8_t, 4>> mask)
{
    return send(frame(opcode, payload, fin, mask));
}

// Parses the header again from the start of m_buffer after each chunk and removes bytes only once
// a whole frame is held. After a timeout the partial frame is still there for the next call.
std::optional<ClientFrame> FakeWsPeer::read_frame(std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::size_t const held = m_buffer.size();
        if (held >= 2) {
            std::uint64_t length = m_buffer[1] & 0x7F;
            std::size_t at = 2;
            bool complete = true;
            if (length == 126) {
                complete = held >= 4;
                if (complete)
                    length = (std::uint64_t { m_buffer[2] } << 8) | m_buffer[3];
                at = 4;
            } else if (length == 127) {
                complete = held >= 10;
                // Drops the marker value 127 before the eight length bytes are shifted in, highest
                // first.
                length = 0;
                for (std::size_t i = 2; complete && i < 10; ++i)
                    length = (length << 8) | m_buffer[i];
                at = 10;
            }
            bool const masked = (m_buffer[1] & 0x80) != 0;
            std::size_t const key_at = at;
            if (masked)
                at += 4;
            // The length is only real once its extra bytes have arrived, so complete is tested
            // first. A masked frame with 300 payload bytes needs 2 + 2 + 4 + 300 = 308 bytes.
            if (complete && held >= at + length) {
                ClientFrame frame;
                frame.fin = (m_buffer[0] & 0x80) != 0;
                frame.opcode = m_buffer[0] & 0x0F;
                frame.masked = masked;
                // The four key bytes repeat over the payload. An unmasked frame is combined with
                // 0, which leaves it as it is.
                for (std::size_t i = 0; i < length; ++i)
                    frame.payload.push_back(static_cast<std::uint8_t>(m_buffer[at + i] ^ (masked ? m_buffer[key_at + i % 4] : 0)));
                m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(at + length));
                return frame;
            }
        }
        if (receive(deadline) == 0)
            return std::nullopt;
    }
}

void FakeWsPeer::reset_at_close()
{
    // Lingering for zero seconds makes the later close send a reset instead of an orderly end. The
    // close itself happens in run once the script returns.
    linger const abort { 1, 0 };
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

bool FakeWsPeer::wait_end(std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!m_ended) {
        if (std::chrono::steady_clock::now() >= deadline || m_stop->load())
            return false;
        // Whatever arrives while waiting is thrown away, including unread frames, so a script must
        // read those it needs before this call.
        m_buffer.clear();
        (void)receive(deadline);
    }
    return true;
}

}
