// SPDX-License-Identifier: MIT
#include "platform/protect.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmarin;
using namespace velmarin::platform;
using velmarin::testing::TempDir;

namespace {

// Copies the characters alone, without a terminating zero, so sizes can be worked out from the
// text.
std::vector<std::uint8_t> bytes(std::string_view text) { return { text.begin(), text.end() }; }

// Stands for one computer: a temporary folder with its own machine id and room for its own key
// file.
struct Machine {
    TempDir dir;
    Machine() { velmarin::testing::write_text(dir / "machine-id", "0123456789abcdef\n"); }
    // The first id file does not exist, so protection works only if the second is tried. The key's
    // folder is not there yet either and has to be made on first use. The user id is a parameter
    // so that a test can pose as someone else.
    ProtectorConfig config(std::uint32_t uid = 1000) const
    {
        return { dir / "keys" / "protect.key", { dir / "missing-id", dir / "machine-id" }, uid };
    }
};

}

TEST(DataProtector, RoundTripsWithTheSameUserMachineAndEntropy)
{
    Machine machine;
    auto protector = make_data_protector(machine.config());
    auto const data = bytes("device-token-123");
    auto const entropy = bytes("plume-sashkey-binder-q27");
    auto blob = protector->protect(data, entropy);
    ASSERT_TRUE(blob) << blob.error().full_text();
    // The 16 bytes of data grow by a fixed 41, to 57 in all.
    EXPECT_EQ(blob->size(), 1 + 24 + data.size() + 16);
    auto again = protector->protect(data, entropy);
    ASSERT_TRUE(again);
    EXPECT_NE(*blob, *again) << "every protection uses a fresh nonce";

    // A second protector opens the blob, so the secret has to come from the key file and not from
    // the memory of the first one.
    auto opened = make_data_protector(machine.config())->unprotect(*blob, entropy);
    ASSERT_TRUE(opened) << opened.error().full_text();
    EXPECT_EQ(*opened, data);

    struct stat st { };
    ASSERT_EQ(::stat((machine.dir / "keys" / "protect.key").c_str(), &st), 0);
    // The mask drops the file type bits. What remains lets the owner read and write and gives
    // nobody else access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

TEST(DataProtector, OtherUserMachineEntropyOrDamageDoesNotOpen)
{
    Machine machine;
    auto const entropy = bytes("e");
    auto blob = MUST(make_data_protector(machine.config())->protect(bytes("secret"), entropy));

    Machine other_machine;
    auto other_machine_config = machine.config();
    // Only the id file is swapped. The key file is still the first machine's, so this case fails
    // on the machine id alone.
    other_machine_config.machine_id_files = { other_machine.dir / "machine-id" };
    velmarin::testing::write_text(other_machine.dir / "machine-id", "fedcba9876543210\n");
    // The reverse case: the same machine id text, but a folder of its own in which no key has been
    // made yet.
    Machine other_key;

    auto damaged = blob;
    // Flips a single bit in the last byte; the length stays right, so the damage has to be noticed
    // from the content.
    damaged.back() ^= 1;
    struct Case {
        char const* what;
        ProtectorConfig config;
        std::vector<std::uint8_t> blob;
        std::vector<std::uint8_t> entropy;
    };
    // Each case changes one thing against the blob that was made. The short one keeps 20 bytes,
    // fewer than the 41 that even empty data would need.
    Case const cases[] = {
        { "another user", machine.config(1001), blob, entropy },
        { "another machine", other_machine_config, blob, entropy },
        { "another key file", other_key.config(), blob, entropy },
        { "other entropy", machine.config(), blob, bytes("f") },
        { "damaged", machine.config(), damaged, entropy },
        { "too short", machine.config(), { blob.begin(), blob.begin() + 20 }, entropy },
        { "empty", machine.config(), {}, entropy },
    };
    for (auto const& c : cases)
        EXPECT_FALSE(make_data_protector(c.config)->unprotect(c.blob, c.entropy)) << c.what;
}

TEST(DataProtector, WithoutAMachineIdNothingIsProtected)
{
    Machine machine;
    auto config = machine.config();
    // The only id file listed is missing. Protecting must fail here rather than go on without
    // tying the data to a machine.
    config.machine_id_files = { machine.dir / "nowhere" };
    EXPECT_FALSE(make_data_protector(config)->protect(bytes("x"), {}));
}

TEST(DataProtector, ABadKeyFileIsNotReplaced)
{
    Machine machine;
    std::filesystem::create_directories(machine.dir / "keys");
    // The file holds 5 bytes where a key has 32. Replacing it with a new key would make everything
    // protected with the old one unreadable for good, so the call fails and the file keeps its
    // content.
    velmarin::testing::write_text(machine.dir / "keys" / "protect.key", "short");
    EXPECT_FALSE(make_data_protector(machine.config())->protect(bytes("x"), {}));
    EXPECT_EQ(velmarin::testing::read_text(machine.dir / "keys" / "protect.key"), "short");
}

TEST(DataProtector, TheUserProtectorKeepsItsSecretInTheLocalDataFolder)
{
    if (!std::filesystem::exists("/etc/machine-id") && !std::filesystem::exists("/var/lib/dbus/machine-id"))
        GTEST_SKIP() << "this machine has no machine id";
    TempDir state;
    // Set before the protector is made, so that the key lands in the temporary folder and the
    // user's real one is left alone.
    velmarin::testing::set_env("XDG_STATE_HOME", state.path().c_str());
    auto protector = user_data_protector();
    auto blob = protector->protect(bytes("t"), bytes("e"));
    ASSERT_TRUE(blob) << blob.error().full_text();
    auto const key = state / "jp.halvorsett.velmarin" / "protect.key";
    EXPECT_TRUE(std::filesystem::exists(key));
    // Again a new protector, which has to find the key the first one stored.
    auto opened = user_data_protector()->unprotect(*blob, bytes("e"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, bytes("t"));
}
