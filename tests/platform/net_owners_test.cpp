// SPDX-License-Identifier: MIT
#include "platform/net_owners.h"
#include "platform/processes.h"

#include "support/named_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace velmarin;
using namespace velmarin::platform;
using velmarin::testing::NamedProcess;

namespace {

// Keeps the rows of one local port in the order they came, so that sockets of other programs on
// the machine cannot disturb the exact comparisons below.
std::vector<PortOwnerRow> rows_on(std::vector<PortOwnerRow> const& rows, std::uint16_t port)
{
    std::vector<PortOwnerRow> out;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(out), [&](auto const& r) { return r.local_port == port; });
    return out;
}

}

TEST(SocketOwners, ListenersAndUdpSocketsAreFoundWithTheirOwner)
{
    // The child listens on one TCP port at two addresses and holds two UDP sockets, so the TCP
    // port has to give two rows that differ only in their address.
    NamedProcess child({ "VRChat.exe", { "127.0.0.1", "0.0.0.0" }, "{}", { 0, 0 } });
    auto tcp = tcp_listen_owners();
    ASSERT_TRUE(tcp.has_value()) << tcp.error().full_text();
    auto listening = rows_on(*tcp, child.tcp_port());
    std::sort(listening.begin(), listening.end(), [](auto const& a, auto const& b) { return a.local_address < b.local_address; });
    auto pid = static_cast<std::uint32_t>(child.pid());
    EXPECT_EQ(listening, (std::vector<PortOwnerRow> { { { 0, 0, 0, 0 }, child.tcp_port(), pid }, { { 127, 0, 0, 1 }, child.tcp_port(), pid } }));

    auto udp = udp_port_owners();
    ASSERT_TRUE(udp.has_value()) << udp.error().full_text();
    for (auto port : child.udp_ports())
        EXPECT_EQ(rows_on(*udp, port), (std::vector<PortOwnerRow> { { { 0, 0, 0, 0 }, port, pid } })) << port;

    // A UDP socket is not a TCP listener, and a closed process leaves no rows.
    EXPECT_TRUE(rows_on(*tcp, child.udp_ports()[0]).empty());
    // The port is read while the child still runs, since the lookup after its end needs it.
    auto tcp_port = child.tcp_port();
    child.stop();
    // This takes a new list: the earlier one was read while the child was alive and would still
    // show its rows.
    EXPECT_TRUE(rows_on(MUST(tcp_listen_owners()), tcp_port).empty());
}

TEST(SocketOwners, EveryHolderOfASocketGetsARow)
{
    // The test process opens the sockets and its child inherits them.
    NamedProcess child({ "VRChat.exe", { "127.0.0.1" }, "{}", { 0 }, true });
    auto const pids = std::vector<std::uint32_t> { static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(child.pid()) };
    // Reduces the rows of a port to sorted process ids. Duplicates stay in, so a holder listed
    // twice would fail the comparison as surely as a missing one.
    auto owners_on = [](std::vector<PortOwnerRow> const& rows, std::uint16_t port) {
        std::vector<std::uint32_t> out;
        for (auto const& row : rows_on(rows, port))
            out.push_back(row.owning_pid);
        std::sort(out.begin(), out.end());
        return out;
    };
    // Either process may have the smaller id, so the expected ids are sorted as well.
    auto sorted = pids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(owners_on(MUST(tcp_listen_owners()), child.tcp_port()), sorted);
    EXPECT_EQ(owners_on(MUST(udp_port_owners()), child.udp_ports()[0]), sorted);

    // Stopping ends the child and closes the test process's copies: no holder is left.
    auto const tcp_port = child.tcp_port();
    auto const udp_port = child.udp_ports()[0];
    child.stop();
    EXPECT_TRUE(owners_on(MUST(tcp_listen_owners()), tcp_port).empty());
    EXPECT_TRUE(owners_on(MUST(udp_port_owners()), udp_port).empty());
}

TEST(Processes, NamesIdsAndRunningTime)
{
    NamedProcess child({ "VRChat.exe", {}, "", {} });
    auto list = list_processes();
    ASSERT_TRUE(list.has_value()) << list.error().full_text();
    EXPECT_TRUE(std::is_sorted(list->begin(), list->end(), [](auto const& a, auto const& b) { return a.pid < b.pid; }));
    // The search goes by process id, because another process may carry the same name.
    auto found = std::find_if(list->begin(), list->end(), [&](auto const& p) { return p.pid == static_cast<std::uint32_t>(child.pid()); });
    // This has to end the test on failure: the lines below dereference the iterator.
    ASSERT_NE(found, list->end());
    EXPECT_EQ(found->name, "VRChat.exe");
    ASSERT_TRUE(found->running_ms.has_value());
    EXPECT_GE(*found->running_ms, 0);
    EXPECT_LT(*found->running_ms, 60'000) << "the child was just started";

    // The name sits in parentheses in the kernel's line; one holding parentheses and blanks
    // comes back whole, and the fields after it are still found.
    NamedProcess odd({ "a) (b c)", {}, "", {} });
    // The first list was read before this process started, so a second one is needed to find it.
    auto again = list_processes();
    ASSERT_TRUE(again.has_value());
    auto odd_found = std::find_if(again->begin(), again->end(), [&](auto const& p) { return p.pid == static_cast<std::uint32_t>(odd.pid()); });
    ASSERT_NE(odd_found, again->end());
    EXPECT_EQ(odd_found->name, "a) (b c)");
    ASSERT_TRUE(odd_found->running_ms.has_value());
    EXPECT_LT(*odd_found->running_ms, 60'000);

    EXPECT_EQ(process_names(static_cast<std::uint32_t>(child.pid())), "VRChat.exe");
    // The test program's name has 24 characters. Cut to 15 it would read "test_platform_n", so the
    // full name can only come from the command line.
    EXPECT_EQ(process_names(static_cast<std::uint32_t>(::getpid())), "test_platform_net_owners") << "the kernel keeps 15 bytes, the command line gives the rest";
}

TEST(Processes, UnknownProcessIsQuestionMark)
{
    NamedProcess child({ "short-lived", {}, "", {} });
    // The id is kept from before the stop, so that the lookup asks for a process that did exist
    // and has ended.
    auto pid = static_cast<std::uint32_t>(child.pid());
    child.stop();
    EXPECT_EQ(process_names(pid), "?");
    EXPECT_EQ(process_names(0), "?");
}
