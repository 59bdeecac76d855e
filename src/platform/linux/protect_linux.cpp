// SPDX-License-Identifier: MIT
// libsodium stands in for the system's data protection: XChaCha20-Poly1305 with the
// entropy as associated data, under a key derived from a per-user secret file, the
// machine id and the user id, so that a blob copied to another user or machine does
// not open.
#include "platform/protect.h"

#include "platform/linux/fd.h"

#include "platform/folders.h"
#include "platform/fs.h"

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Seals and opens small byte blobs for one user on one machine. A call to protect or unprotect
// first makes sure libsodium is initialised, then derives the key afresh from the secret file, the
// machine id and the user id, and wipes key and secret when it returns. Only protect may create a
// missing secret. When the user's data folder can't be found, callers still get an object, whose
// calls fail with that reason.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

// Blob layout: one version byte, the nonce, then the ciphertext with its tag at the end. With a
// 24-byte nonce and a 16-byte tag, 5 bytes of data become 1 + 24 + 5 + 16 = 46.
constexpr std::uint8_t blob_version = 1;
constexpr std::size_t secret_bytes = 32;
constexpr std::size_t nonce_bytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_bytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t key_bytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

// A key or secret that is wiped when it goes.
struct Secret {
    std::array<std::uint8_t, 32> bytes {};
    Secret() = default;
    // Deleting the copy also suppresses the implicit move, so functions fill a Secret owned by the
    // caller and no stray copy escapes the wipe.
    Secret(Secret const&) = delete;
    Secret& operator=(Secret const&) = delete;
    ~Secret() { sodium_memzero(bytes.data(), bytes.size()); }
};
static_assert(key_bytes == 32 && secret_bytes == 32);

Result<void> ensure_sodium()
{
    // The static runs sodium_init once, even with several threads arriving together, and a failure
    // is remembered for the life of the process. A positive status means it was already
    // initialised, so only negative values fail.
    static int const status = sodium_init();
    if (status < 0)
        return fail("libsodium を初期化できません");
    return {};
}

Error bad_blob()
{
    // Authentication failed: another user or machine, other entropy, or damage.
    return Error("データを開けません（ほかの利用者・PC の鍵か、壊れています）", SystemInfo { EBADMSG });
}

// Loads the secret into `out`. The checks use fstat on the open descriptor, so they describe the
// very file that is then read. Callers rely on the errno in the error: ENOENT means there is no
// secret yet, while a wrong type, owner or size gives EINVAL.
Result<void> read_secret(std::filesystem::path const& path, Secret& out)
{
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(Error::from_errno(errno, "open " + path.string()));
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        return fail(Error::from_errno(errno, "fstat " + path.string()));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || static_cast<std::size_t>(st.st_size) != secret_bytes)
        return fail(Error("鍵ファイルが正しくありません: " + path.string(), SystemInfo { EINVAL }));
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd.get(), 0600);
    std::size_t done = 0;
    while (done < secret_bytes) {
        auto n = ::read(fd.get(), out.bytes.data() + done, secret_bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before 32 bytes means the file shrank after the size check. read sets no
        // errno for that, so EIO is reported.
        if (n <= 0)
            return fail(Error::from_errno(n < 0 ? errno : EIO, "read " + path.string()));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Creates the secret file atomically: written in full to a private sibling, then linked
// into place, so a crash never leaves a short secret and two creators agree on one.
Result<void> create_secret(std::filesystem::path const& path, Secret& out)
{
    TRY(create_folders(path.parent_path()));
    randombytes_buf(out.bytes.data(), secret_bytes);
    auto const tmp = std::filesystem::path(path.string() + "." + std::to_string(::getpid()) + ".tmp");
    {
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            return fail(Error::from_errno(errno, "open " + tmp.string()));
        ::fchmod(fd.get(), 0600);
        // The data is flushed before the link below gives it its final name; otherwise a crash
        // could leave that name on missing contents.
        if (::write(fd.get(), out.bytes.data(), secret_bytes) != static_cast<ssize_t>(secret_bytes) || ::fsync(fd.get()) != 0) {
            auto error = Error::from_errno(errno, "write " + tmp.string());
            ::unlink(tmp.c_str());
            return fail(std::move(error));
        }
    }
    // link fails with EEXIST where rename would replace the target, so a secret that another
    // process has just installed survives.
    int const linked = ::link(tmp.c_str(), path.c_str());
    // Saved at once, because the unlink that follows may overwrite errno.
    int const link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        // Another creator won: `out` is overwritten with its secret, so both processes derive the
        // same key.
        if (link_errno == EEXIST)
            return read_secret(path, out);
        return fail(Error::from_errno(link_errno, "link " + path.string()));
    }
    (void)sync_folder(path.parent_path());
    return {};
}

class SodiumProtector final : public DataProtector {
public:
    explicit SodiumProtector(ProtectorConfig config)
        : m_config(std::move(config))
    {
    }

    Result<std::vector<std::uint8_t>> protect(std::span<std::uint8_t const> data,
        std::span<std::uint8_t const> entropy) override
    {
        TRY(ensure_sodium());
        Secret key;
        TRY(derive_key(true, key));
        // Sized for the whole result up front, so that libsodium writes ciphertext and tag
        // straight in behind the nonce.
        std::vector<std::uint8_t> blob(1 + nonce_bytes + data.size() + tag_bytes);
        blob[0] = blob_version;
        // A fresh random nonce for each blob makes equal data seal differently. It isn't secret
        // and travels in the blob, since unprotect needs it again.
        randombytes_buf(blob.data() + 1, nonce_bytes);
        unsigned long long written = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + 1 + nonce_bytes, &written, data.data(), data.size(),
            entropy.data(), entropy.size(), nullptr, blob.data() + 1, key.bytes.data());
        blob.resize(1 + nonce_bytes + static_cast<std::size_t>(written));
        return blob;
    }

    Result<std::vector<std::uint8_t>> unprotect(std::span<std::uint8_t const> blob,
        std::span<std::uint8_t const> entropy) override
    {
        TRY(ensure_sodium());
        // The length check must come before blob[0] is read, and it keeps the subtraction of
        // tag_bytes below from wrapping. The shortest valid blob, sealing empty data, has 1 + 24 +
        // 16 = 41 bytes.
        if (blob.size() < 1 + nonce_bytes + tag_bytes || blob[0] != blob_version)
            return fail(bad_blob());
        Secret key;
        TRY(derive_key(false, key));
        auto const sealed = blob.subspan(1 + nonce_bytes);
        std::vector<std::uint8_t> data(sealed.size() - tag_bytes);
        unsigned long long opened = 0;
        // The entropy must match the bytes given to protect, or authentication fails and no data
        // is returned.
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(data.data(), &opened, nullptr, sealed.data(), sealed.size(),
                entropy.data(), entropy.size(), blob.data() + 1, key.bytes.data())
            != 0)
            return fail(bad_blob());
        data.resize(static_cast<std::size_t>(opened));
        return data;
    }

private:
    // Returns the first non-empty id in configured order, with trailing blanks and line ends cut
    // so that they don't affect the key. The order of the files matters: a different id gives a
    // different key.
    Result<std::string> machine_id() const
    {
        for (auto const& file : m_config.machine_id_files) {
            auto text = read_file(file);
            if (!text)
                continue;
            auto id = std::move(*text);
            while (!id.empty() && (id.back() == '\n' || id.back() == ' ' || id.back() == '\r'))
                id.pop_back();
            if (!id.empty())
                return id;
        }
        return fail(Error("この PC の machine-id を読めません", SystemInfo { ENOENT }));
    }

    // With `create` false a missing secret is an error, since a new one couldn't open a blob
    // sealed under the old one.
    Result<void> derive_key(bool create, Secret& key) const
    {
        Secret secret;
        auto read = read_secret(m_config.key_file, secret);
        if (!read) {
            auto const* system = read.error().find<SystemInfo>();
            // Only ENOENT leads to creation. A damaged or unreadable secret file is reported and
            // left in place.
            if (!create || !system || system->errno_value != ENOENT)
                return read;
            TRY(create_secret(m_config.key_file, secret));
        }
        auto const id = TRY(machine_id());
        // The exact text is part of the key: changing the prefix, the separators or the order
        // would make existing blobs impossible to open.
        std::string const context = "velmarin-protect-1\n" + id + "\n" + std::to_string(m_config.user_id);
        // The secret keys the hash and the context is its message, so the result depends on both.
        crypto_generichash(key.bytes.data(), key.bytes.size(), reinterpret_cast<unsigned char const*>(context.data()),
            context.size(), secret.bytes.data(), secret.bytes.size());
        return {};
    }

    ProtectorConfig m_config;
};

// Fails every call with the reason the user's protector could not be set up.
class UnavailableProtector final : public DataProtector {
public:
    explicit UnavailableProtector(Error reason)
        : m_reason(std::move(reason))
    {
    }
    Result<std::vector<std::uint8_t>> protect(std::span<std::uint8_t const>, std::span<std::uint8_t const>) override
    {
        return fail(m_reason);
    }
    Result<std::vector<std::uint8_t>> unprotect(std::span<std::uint8_t const>, std::span<std::uint8_t const>) override
    {
        return fail(m_reason);
    }

private:
    Error m_reason;
};

}

std::unique_ptr<DataProtector> make_data_protector(ProtectorConfig config)
{
    return std::make_unique<SodiumProtector>(std::move(config));
}

std::shared_ptr<DataProtector> user_data_protector()
{
    auto folder = local_data_dir();
    if (!folder)
        return std::make_shared<UnavailableProtector>(std::move(folder).error());
    // The effective user id is also what read_secret compares the file's owner with.
    return make_data_protector(ProtectorConfig {
        .key_file = *folder / "protect.key",
        .machine_id_files = { "/etc/machine-id", "/var/lib/dbus/machine-id" },
        .user_id = static_cast<std::uint32_t>(::geteuid()),
    });
}

}
