// SPDX-License-Identifier: MIT
#include "core/capture/spout_senders.h"

#include "fakes/fake_spout.h"
#include "platform/shared_memory.h"
#include "support/spout_session.h"

#include <gtest/gtest.h>

using namespace velmarin;
using velmarin::fakes::FakeSharedMemory;
using velmarin::fakes::FakeSpoutDirectory;
using velmarin::fakes::FakeSpoutSender;
using velmarin::fakes::FakeTextureShape;
using velmarin::testing::SpoutSession;

// Checks how sender names and sender records are read from shared memory, and how names are
// compared and printed. The directory is an array of 256-byte name slots, and each sender has a
// record of its own under its name. Tests that touch shared memory open a SpoutSession first,
// because object names carry the session id; they then plant fake objects and read them back
// through the functions under test.
TEST(SpoutDirectory, ReadsEverySlotAndSkipsUnprintableNames)
{
    SpoutSession session;
    FakeSpoutDirectory directory(2560);
    directory.set_slot(0, "VRCSender1");
    directory.set_slot(3, "VRCFaceCamSender");
    directory.set_slot(4, "Bad\x7FName");
    directory.set_slot(5, "caf\xC3\xA9");
    directory.set_slot(6, std::string(256, 'z')); // fills its slot: no terminator
    directory.set_slot(7, "VRCSender1");
    directory.set_slot(9, "last");
    EXPECT_EQ(list_spout_senders(),
        (std::vector<std::string> { "VRCSender1", "VRCFaceCamSender", std::string(256, 'z'), "VRCSender1", "last" }));
}

TEST(SpoutDirectory, TriesTheLargestSizeThatFits)
{
    SpoutSession session;
    // 5000 bytes: too small for 8192, read as 4096 (16 slots); slot 17 lies beyond.
    FakeSharedMemory memory(platform::shared_memory_object_name(spout_directory_name), 5000);
    auto bytes = memory.bytes();
    std::memcpy(bytes.data() + 15 * 256, "in", 2);
    std::memcpy(bytes.data() + 17 * 256, "out", 3);
    EXPECT_EQ(list_spout_senders(), (std::vector<std::string> { "in" }));
}

TEST(SpoutDirectory, AnUnreadableDirectoryIsAnEmptyList)
{
    SpoutSession session;
    EXPECT_TRUE(list_spout_senders().empty()) << "missing";
    // The first slot holds a readable name, yet the list stays empty: 1000 bytes match no
    // directory size, and a partial read is not attempted.
    FakeSharedMemory tiny(platform::shared_memory_object_name(spout_directory_name), 1000);
    std::memcpy(tiny.bytes().data(), "VRCSender1", 10);
    EXPECT_TRUE(list_spout_senders().empty()) << "smaller than every directory size";
}

TEST(SpoutDirectory, SenderListedComparesWholeNames)
{
    std::vector<std::string> const names = { "VRCSender1", "VRCFaceCamSender" };
    EXPECT_TRUE(sender_listed(names, "VRCSender1"));
    // One name is shorter than a listed one and the next is longer, so a prefix match in either
    // direction would show up here.
    EXPECT_FALSE(sender_listed(names, "VRCSender"));
    EXPECT_FALSE(sender_listed(names, "VRCSender12"));
    EXPECT_FALSE(sender_listed({}, "VRCSender1"));
}

TEST(SenderRecord, IsReadOnlyWhenValid)
{
    SpoutSession session;
    FakeSpoutSender sender("VRCSender1", FakeTextureShape { 1920, 1080 });
    auto info = read_sender_info("VRCSender1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 1920u);
    EXPECT_EQ(info->height, 1080u);
    EXPECT_EQ(info->format, 87u);
    EXPECT_EQ(info->share_handle, sender.texture().handle());

    struct Case {
        char const* name;
        std::uint32_t handle, width, height;
        bool valid;
    };
    // A side of 16384 is still accepted and 16385 is not. A zero handle, width or height makes the
    // record invalid even when the other values are good.
    Case const cases[] = {
        { "largest side", 5, 16384, 16384, true },
        { "width 16385", 5, 16385, 1080, false },
        { "height 16385", 5, 1920, 16385, false },
        { "no handle", 0, 1920, 1080, false },
        { "no width", 5, 0, 1080, false },
        { "no height", 5, 1920, 0, false },
    };
    for (auto const& c : cases) {
        // The record is rewritten in place while the texture stays 1920x1080, so the verdict rests
        // on the record's own values.
        sender.set_record(c.handle, c.width, c.height, 87);
        EXPECT_EQ(read_sender_info("VRCSender1").has_value(), c.valid) << c.name;
    }
    EXPECT_FALSE(read_sender_info("VRCFaceCamSender")) << "no such sender";
}

TEST(SenderRecord, AShortRecordIsNoRecord)
{
    SpoutSession session;
    // Twelve bytes have room for three 32-bit values, one fewer than handle, width, height and
    // format need.
    FakeSharedMemory record(platform::shared_memory_object_name("VRCSender1"), 12);
    EXPECT_FALSE(read_sender_info("VRCSender1"));
}

TEST(SharedMemoryNames, KeepOneValidObjectNamePerMappingName)
{
    SpoutSession session;
    auto const plain = platform::shared_memory_object_name("VRCSender1");
    auto const odd = platform::shared_memory_object_name("a/b c-");
    // The search starts at index 1 because a POSIX shared memory name may begin with a slash but
    // should hold no other.
    EXPECT_EQ(plain.find('/', 1), std::string::npos);
    EXPECT_EQ(odd.find('/', 1), std::string::npos) << odd;
    // Replacing the slash with a dash alone would give both mappings one object, so the two names
    // must stay distinct.
    EXPECT_NE(odd, platform::shared_memory_object_name("a-b c-"));
    EXPECT_NE(plain, platform::shared_texture_object_name(1));
    EXPECT_NE(plain.find(session.id()), std::string::npos) << "names belong to the session";
}

TEST(QuotedListText, IsTheDebugForm)
{
    EXPECT_EQ(quoted_list_text({}), "[]");
    std::vector<std::string> const names = { "VRCSender1", "a\"b\\c" };
    // Quotes and backslashes inside a name come out escaped, which keeps the borders between names
    // readable in an error text.
    EXPECT_EQ(quoted_list_text(names), R"(["VRCSender1", "a\"b\\c"])");
}
