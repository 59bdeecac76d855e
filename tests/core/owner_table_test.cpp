// SPDX-License-Identifier: MIT
#include "core/owner_table.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velmarin;
using platform::PortOwnerRow;

namespace {

// A table call that plays a script of (result, size the call reports) and records the
// sizes it was given.
struct ScriptedCall {
    struct Step {
        std::uint32_t result;
        std::uint32_t size_after;
    };
    std::vector<Step> steps;
    std::vector<std::uint32_t> sizes_given;
    std::vector<bool> had_buffer;
    std::vector<std::uint8_t> content;

    OwnerTableCall call()
    {
        return [this](std::uint8_t* buffer, std::uint32_t& size) -> std::uint32_t {
            auto i = sizes_given.size();
            sizes_given.push_back(size);
            had_buffer.push_back(buffer != nullptr);
            auto step = i < steps.size() ? steps[i] : Step { 0, size };
            if (step.result == 0 && buffer != nullptr && !content.empty())
                std::memcpy(buffer, content.data(), std::min<std::size_t>(content.size(), size));
            size = step.size_after;
            return step.result;
        };
    }
};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A port as the table stores it: network order in the low 16 bits.
void put_port(std::vector<std::uint8_t>& out, std::uint16_t port)
{
    out.push_back(static_cast<std::uint8_t>(port >> 8));
    out.push_back(static_cast<std::uint8_t>(port));
    out.push_back(0xAB); // upper half is garbage the reader must ignore
    out.push_back(0xCD);
}

}

TEST(ReadOwnerTable, SizeQueryThenGrowingTries)
{
    struct Case {
        char const* what;
        OwnerTableKind kind;
        std::vector<ScriptedCall::Step> steps;
        char const* error; // nullptr when the read succeeds
        std::vector<std::uint32_t> sizes_given;
    };
    Case const cases[] = {
        { "first sized call succeeds", OwnerTableKind::Tcp, { { 122, 100 }, { 0, 1124 } }, nullptr, { 0, 1124 } },
        { "size query says 0 already", OwnerTableKind::Tcp, { { 0, 0 }, { 0, 1024 } }, nullptr, { 0, 1024 } },
        { "table grew once", OwnerTableKind::Udp, { { 122, 100 }, { 122, 3000 }, { 0, 4024 } }, nullptr, { 0, 1124, 4024 } },
        { "size query fails", OwnerTableKind::Tcp, { { 87, 0 } }, "GetExtendedTcpTable 87", { 0 } },
        { "sized call fails", OwnerTableKind::Udp, { { 122, 10 }, { 5, 10 } }, "GetExtendedUdpTable 5", { 0, 1034 } },
        { "keeps growing (tcp)", OwnerTableKind::Tcp, { { 122, 10 }, { 122, 20 }, { 122, 30 }, { 122, 40 }, { 0, 0 } },
            "GetExtendedTcpTable の表が大きくなり続けました", { 0, 1034, 1044, 1054 } },
        { "keeps growing (udp)", OwnerTableKind::Udp, { { 122, 10 }, { 122, 20 }, { 122, 30 }, { 122, 40 } },
            "GetExtendedUdpTable の表が大きくなり続けました", { 0, 1034, 1044, 1054 } },
    };
    for (auto const& c : cases) {
        ScriptedCall script { c.steps, {}, {}, {} };
        auto result = read_owner_table(c.kind, script.call());
        if (c.error == nullptr)
            EXPECT_TRUE(result.has_value()) << c.what;
        else
            EXPECT_EQ(result.has_value() ? "" : result.error().text(), c.error) << c.what;
        EXPECT_EQ(script.sizes_given, c.sizes_given) << c.what;
        ASSERT_FALSE(script.had_buffer.empty());
        EXPECT_FALSE(script.had_buffer.front()) << c.what << ": the size query passes no buffer";
    }
}

TEST(ParseOwnerTable, RowsOfBothKindsStopAtTheBufferEnd)
{
    std::vector<std::uint8_t> tcp;
    put_u32(tcp, 2);
    put_u32(tcp, 2); // state
    tcp.insert(tcp.end(), { 127, 0, 0, 1 });
    put_port(tcp, 9001);
    put_u32(tcp, 0);
    put_u32(tcp, 0);
    put_u32(tcp, 4242);
    put_u32(tcp, 2);
    tcp.insert(tcp.end(), { 0, 0, 0, 0 });
    put_port(tcp, 50000);
    put_u32(tcp, 0);
    put_u32(tcp, 0);
    put_u32(tcp, 77);
    EXPECT_EQ(parse_owner_table(OwnerTableKind::Tcp, tcp),
        (std::vector<PortOwnerRow> { { { 127, 0, 0, 1 }, 9001, 4242 }, { { 0, 0, 0, 0 }, 50000, 77 } }));

    std::vector<std::uint8_t> udp;
    put_u32(udp, 1000); // claims far more entries than the buffer holds
    udp.insert(udp.end(), { 192, 168, 1, 5 });
    put_port(udp, 9000);
    put_u32(udp, 12);
    udp.insert(udp.end(), { 1, 2, 3, 4, 5 }); // a partial entry
    EXPECT_EQ(parse_owner_table(OwnerTableKind::Udp, udp), (std::vector<PortOwnerRow> { { { 192, 168, 1, 5 }, 9000, 12 } }));

    EXPECT_TRUE(parse_owner_table(OwnerTableKind::Udp, std::vector<std::uint8_t> { 1, 0 }).empty());
}
