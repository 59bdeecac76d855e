// SPDX-License-Identifier: MIT
#include "core/spout.h"

#include "support/shared_memory_object.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velmarin;
using velmarin::testing::SharedMemoryObject;

namespace {

// Returns a zeroed image of the given size with each name copied to the start of its slot. Slots
// not listed stay zero and so read as empty. A name longer than a slot is cut to the slot size,
// and one of exactly that size leaves no NUL behind it. The copy has no bounds check, so slot *
// spout_slot_bytes plus the name must fit in bytes.
std::vector<std::uint8_t> directory(std::size_t bytes, std::vector<std::pair<std::size_t, std::string>> const& slots)
{
    std::vector<std::uint8_t> out(bytes, 0);
    for (auto const& [slot, name] : slots)
        std::memcpy(out.data() + slot * spout_slot_bytes, name.data(), std::min(name.size(), spout_slot_bytes));
    return out;
}

class SpoutDirectory : public ::testing::Test {
protected:
    // Runs before each test body of this fixture, so isolation is in place before anything is
    // published or listed under spout_directory_name.
    void SetUp() override { velmarin::testing::isolate_shared_memory_names(); }
};

}

TEST(SpoutNames, SlotsAreReadInOrderSkippingEmptyAndUnprintableNames)
{
    std::string const full(spout_slot_bytes, 'F');
    // Slots 1, 6, 7 and 8 stay empty, slot 3 holds a control byte and slot 4 holds bytes outside
    // ASCII. Four of the six names therefore remain, in slot order.
    auto bytes = directory(2560, {
                                     { 0, "VRCSender1" },
                                     { 2, "VRCFaceCamSender" },
                                     { 3, "bad\x01name" },
                                     { 4, "caf\xC3\xA9" },
                                     { 5, "VRCSender1" },
                                     { 9, full },
                                 });
    EXPECT_EQ(spout_directory_names(bytes),
        (std::vector<std::string> { "VRCSender1", "VRCFaceCamSender", "VRCSender1", full }))
        << "an empty slot does not end the walk, duplicates stay, a slot without NUL is whole";
    std::vector<std::string> const names { "VRCSender1" };
    EXPECT_TRUE(sender_listed(names, "VRCSender1"));
    // Names match whole: neither a prefix nor a trailing space counts as listed.
    EXPECT_FALSE(sender_listed(names, "VRCSender"));
    EXPECT_FALSE(sender_listed(names, "VRCSender1 "));
}

TEST_F(SpoutDirectory, TheLargestReadableSizeIsUsed)
{
    EXPECT_TRUE(list_spout_senders().empty()) << "no directory, no senders";

    // A directory of 10 slots: the larger sizes cannot be mapped, 2560 can.
    auto small = directory(2560, { { 9, "VRCSender1" } });
    {
        // The inner scope ends this object's life before the larger directory is published under
        // the same name.
        SharedMemoryObject published(spout_directory_name, small);
        EXPECT_EQ(list_spout_senders(), std::vector<std::string> { "VRCSender1" });
    }
    // A directory of 64 slots whose last slot holds a name.
    auto large = directory(16384, { { 0, "A" }, { 63, "VRCFaceCamSender" } });
    SharedMemoryObject published(spout_directory_name, large);
    EXPECT_EQ(list_spout_senders(), (std::vector<std::string> { "A", "VRCFaceCamSender" }));

    // Shorter than every size: nothing can be read.
    SharedMemoryObject tiny(spout_directory_name, std::vector<std::uint8_t>(100, 'x'));
    // The 16384-byte object is still in scope, so an empty list also shows that the 100-byte one
    // now answers to the name.
    EXPECT_TRUE(list_spout_senders().empty());
}
