// SPDX-License-Identifier: MIT
#include "app/engine/port_owners.h"

#include <gtest/gtest.h>

using namespace velmarin;
using platform::PortOwnerRow;
using platform::ProcessInfo;

TEST(UdpOwnersOfPort, OneLinePerRowOnThePortInRowOrder)
{
    std::vector<PortOwnerRow> rows = {
        { { 127, 0, 0, 1 }, 9000, 4242 },
        { { 0, 0, 0, 0 }, 9001, 10 },
        { { 0, 0, 0, 0 }, 9000, 10 },
        { { 192, 168, 1, 5 }, 9000, 11 },
    };
    std::vector<ProcessInfo> processes = { { 10, "VRChat.exe", {} }, { 11, "OtherApp.exe", 5 } };
    EXPECT_EQ(udp_owners_of_port(rows, 9000, processes),
        (std::vector<std::string> { "?(pid 4242 127.0.0.1)", "VRChat.exe(pid 10 0.0.0.0)", "OtherApp.exe(pid 11 192.168.1.5)" }));
    EXPECT_TRUE(udp_owners_of_port(rows, 1234, processes).empty());
}
