// SPDX-License-Identifier: MIT
#include "app/engine/oscq_probe.h"

#include "support/link_double.h"
#include "support/log_capture.h"
#include "support/named_process.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <map>

using namespace velmarin;
using platform::PortOwnerRow;
using velmarin::testing::LinkFixture;
using velmarin::testing::LogCapture;
using velmarin::testing::NamedProcess;
using velmarin::testing::NamedProcessSetup;

namespace {

constexpr std::uint32_t vrchat_pid = 4000;

std::string const found_9001 = "[oscq] 探索: ポート 9001 が VRChat の OSCQuery でした（VRChat-Client-ABC・OSC_PORT 9000。候補 1 個のうち 1 個を試した）";

// A scripted system: tables, names and HOST_INFO bodies per port (no entry: no answer).
struct FakeSystem {
    Result<std::vector<PortOwnerRow>> tcp = std::vector<PortOwnerRow> {};
    Result<std::vector<PortOwnerRow>> udp = std::vector<PortOwnerRow> {};
    std::map<std::uint16_t, std::string> bodies;
    std::map<std::uint32_t, std::string> names;
    std::vector<std::uint16_t> asked;

    ProbeSystem system()
    {
        return ProbeSystem {
            [this] { return tcp; },
            [this] { return udp; },
            [this](std::uint32_t pid) { return names.contains(pid) ? names[pid] : std::string("?"); },
            [this](std::uint16_t port, std::string_view path, std::chrono::milliseconds limit) -> Result<std::string> {
                EXPECT_EQ(path, "/?HOST_INFO");
                EXPECT_EQ(limit.count(), 400);
                asked.push_back(port);
                if (!bodies.contains(port))
                    return fail("OSCQuery につながりません");
                return bodies[port];
            },
        };
    }
};

PortOwnerRow row(std::array<std::uint8_t, 4> address, std::uint16_t port, std::uint32_t pid) { return { address, port, pid }; }

// VRChat's process as the process check leaves it before a probe.
void expect_probe(LinkFixture& l, std::uint32_t pid = vrchat_pid)
{
    auto state = l.state();
    state->session.vrchat_process.known = true;
    state->session.vrchat_process.pid = pid;
    state->session.vrchat_process.probe_in_flight = true;
}

class Probe : public ::testing::Test {
protected:
    void SetUp() override
    {
        expect_probe(f);
        sys.tcp = std::vector<PortOwnerRow> { row({ 127, 0, 0, 1 }, 9001, vrchat_pid), row({ 0, 0, 0, 0 }, 9001, vrchat_pid) };
        sys.bodies[9001] = R"({"NAME":"VRChat-Client-ABC","OSC_IP":"127.0.0.1","OSC_PORT":9000})";
        sys.udp = std::vector<PortOwnerRow> { row({ 0, 0, 0, 0 }, 9000, vrchat_pid) };
    }
    void probe() { probe_oscquery(f.engine, vrchat_pid, sys.system()); }
    VrchatProcessRecord record() { return f.state()->session.vrchat_process; }
    OscQueryBlock oscquery() { return f.state()->session.oscquery; }

    LogCapture log;
    LinkFixture f;
    FakeSystem sys;
};

}

TEST(OscqueryCandidates, OwnListenersOnAnyOrLoopbackAddress)
{
    std::vector<PortOwnerRow> rows = {
        row({ 127, 0, 0, 1 }, 9001, 7),
        row({ 0, 0, 0, 0 }, 9001, 7),
        row({ 192, 168, 1, 5 }, 50000, 7),
        row({ 0, 0, 0, 0 }, 0, 7),
        row({ 127, 0, 0, 1 }, 8000, 8), // another process
        row({ 127, 0, 0, 1 }, 7000, 7),
    };
    EXPECT_EQ(oscquery_candidates(rows, 7), (std::vector<std::uint16_t> { 7000, 9001 }));

    std::vector<PortOwnerRow> many;
    for (std::uint16_t p = 20; p >= 1; --p)
        many.push_back(row({ 127, 0, 0, 1 }, static_cast<std::uint16_t>(1000 + p), 7));
    auto ports = oscquery_candidates(many, 7);
    ASSERT_EQ(ports.size(), 16u);
    EXPECT_EQ(ports.front(), 1001);
    EXPECT_EQ(ports.back(), 1016);
}

TEST_F(Probe, FindsVRChatAndRecordsIt)
{
    f.state()->session.camera.state = CameraState::Open;
    f.time.advance(1234);
    probe();
    EXPECT_EQ(log.take(), std::vector<std::string> { found_9001 });
    EXPECT_EQ(oscquery().probe_endpoint, 9001);
    EXPECT_EQ(oscquery().effective, 9001);
    EXPECT_EQ(f.state()->session.camera.state, CameraState::Unknown) << "a new port: the camera is decided afresh";
    auto const r = record();
    EXPECT_FALSE(r.probe_in_flight);
    EXPECT_TRUE(r.probed);
    EXPECT_TRUE(r.osc_port_held);
    EXPECT_EQ(r.probe_count, 1u);
    EXPECT_EQ(r.last_probe_ms, f.time.monotonic_ms());
    EXPECT_EQ(r.probe_summary, found_9001);
    EXPECT_EQ(f.statuses(), 1u) << "the chosen port changed";

    // The same outcome again: no line, no status.
    probe();
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(f.statuses(), 1u);
    EXPECT_EQ(record().probe_count, 2u);
}

TEST_F(Probe, OnlyVRChatClientNamesAreFound)
{
    struct Case {
        char const* body;
        bool found;
        bool reply;
    };
    Case const cases[] = {
        { R"({"NAME":"VRChat-Client"})", true, true },
        { R"({"NAME":"VRChat-Client-1234 extra"})", true, true },
        { R"({"NAME":"vrchat-client-ABC"})", false, true },
        { R"({"NAME":"OtherApp"})", false, true },
        { R"({"NAME":12})", false, false },
        { R"({"name":"VRChat-Client-ABC"})", false, false },
        { R"(["VRChat-Client-ABC"])", false, false },
        { "VRChat-Client-ABC", false, false },
        { R"({"NAME":"VRChat-Client-ABC")", false, false },
    };
    for (auto const& c : cases) {
        LinkFixture fresh;
        expect_probe(fresh);
        sys.bodies[9001] = c.body;
        probe_oscquery(fresh.engine, vrchat_pid, sys.system());
        auto state = fresh.state();
        ASSERT_TRUE(state->session.vrchat_process.probe_summary) << c.body;
        if (c.found) {
            EXPECT_EQ(state->session.oscquery.probe_endpoint, 9001) << c.body;
        } else {
            EXPECT_EQ(state->session.oscquery.probe_endpoint, std::nullopt) << c.body;
            EXPECT_EQ(*state->session.vrchat_process.probe_summary,
                std::string("[oscq] 探索: VRChat の OSCQuery は見つかりません（候補 1 個を試した・HOST_INFO を返したもの ") + (c.reply ? "1" : "0") + " 個）")
                << c.body;
        }
    }
}

TEST_F(Probe, OscPortMustBeAPlainIntegerInRange)
{
    sys.udp = std::vector<PortOwnerRow> { row({ 0, 0, 0, 0 }, 9123, vrchat_pid) };
    for (char const* value : { "0", "70000", "-1", "9000.0", "\"9000\"", "9e3", "null" }) {
        LinkFixture fresh;
        expect_probe(fresh);
        fresh.state()->settings.osc_port = 9123;
        sys.bodies[9001] = std::string(R"({"NAME":"VRChat-Client-ABC","OSC_PORT":)") + value + "}";
        probe_oscquery(fresh.engine, vrchat_pid, sys.system());
        auto state = fresh.state();
        EXPECT_EQ(state->session.vrchat_process.probe_summary,
            "[oscq] 探索: ポート 9001 が VRChat の OSCQuery でした（VRChat-Client-ABC・OSC_PORT なし。候補 1 個のうち 1 個を試した）")
            << value;
        EXPECT_TRUE(state->session.vrchat_process.osc_port_held) << value << ": the setting's port is checked";
    }
}

TEST_F(Probe, CandidatesAreAskedInOrderUntilOneIsVRChat)
{
    sys.tcp = std::vector<PortOwnerRow> { row({ 127, 0, 0, 1 }, 9003, vrchat_pid), row({ 127, 0, 0, 1 }, 9001, vrchat_pid),
        row({ 127, 0, 0, 1 }, 9002, vrchat_pid), row({ 127, 0, 0, 1 }, 9004, vrchat_pid) };
    sys.bodies.erase(9001); // no answer
    sys.bodies[9002] = R"({"NAME":"Other"})";
    sys.bodies[9003] = R"({"NAME":"VRChat-Client-Z","OSC_PORT":9010})";
    sys.bodies[9004] = R"({"NAME":"VRChat-Client-Y"})";
    probe();
    EXPECT_EQ(sys.asked, (std::vector<std::uint16_t> { 9001, 9002, 9003 }));
    EXPECT_EQ(record().probe_summary, "[oscq] 探索: ポート 9003 が VRChat の OSCQuery でした（VRChat-Client-Z・OSC_PORT 9010。候補 4 個のうち 3 個を試した）");
    EXPECT_FALSE(record().osc_port_held) << "VRChat holds 9000, but it asked for 9010";
}

TEST_F(Probe, ProbeBeatsADifferentLogPort)
{
    {
        auto state = f.state();
        state->session.oscquery.log_endpoint = 9002;
        state->session.recompute_endpoint();
    }
    probe();
    EXPECT_EQ(log.take(), (std::vector<std::string> { found_9001, "[oscq] ログのポート 9002 と、探索で見つけたポート 9001 が違います（探索のほうを使います）" }));
    EXPECT_EQ(oscquery().probe_endpoint, 9001);
    EXPECT_EQ(oscquery().effective, 9001);
}

TEST_F(Probe, NothingFoundForgetsTheProbePortButAFailedReadKeepsIt)
{
    auto found_earlier = [this] {
        auto state = f.state();
        state->session.oscquery.probe_endpoint = 9001;
        state->session.recompute_endpoint();
    };
    found_earlier();
    sys.bodies.clear();
    probe();
    EXPECT_EQ(oscquery().probe_endpoint, std::nullopt);
    EXPECT_EQ(oscquery().effective, std::nullopt);

    found_earlier();
    sys.tcp = fail("GetExtendedTcpTable 13");
    probe();
    EXPECT_EQ(oscquery().probe_endpoint, 9001);
    EXPECT_EQ(record().probe_summary, "[oscq] 探索: VRChat（pid 4000）の待ち受けのポートを読めません: GetExtendedTcpTable 13");
    EXPECT_TRUE(record().osc_port_held) << "the UDP check still runs with the setting's port";
}

TEST_F(Probe, VRChatHoldingItsPortLowersTheOscOffHint)
{
    sys.bodies.clear(); // the service is not found
    f.state()->session.osc.likely_off = true;
    probe();
    EXPECT_FALSE(f.state()->session.osc.likely_off);
    EXPECT_EQ(log.count("[oscq] OSC がオフの可能性を下ろしました（探索）"), 1u);
    EXPECT_EQ(f.statuses(), 1u);
}

TEST_F(Probe, AnotherProcessOnTheOscPortIsNamedAndLaterCleared)
{
    sys.udp = std::vector<PortOwnerRow> { row({ 0, 0, 0, 0 }, 9000, 777), row({ 127, 0, 0, 1 }, 9000, 778) };
    sys.names[777] = "OscTool.exe";
    probe();
    EXPECT_EQ(f.state()->session.osc.port_owner, "OscTool.exe（pid 777）");
    EXPECT_EQ(log.count("[oscq] VRChat が OSC を受けるポート 9000 を、ほかのプロセス OscTool.exe（pid 777） が使っています → VRChat は OSC を始められません（そのアプリを閉じて VRChat を起動し直す案内）"), 1u);
    EXPECT_FALSE(record().osc_port_held);
    auto statuses = f.statuses();

    // The UDP table cannot be read: the owner stays.
    sys.udp = fail("GetExtendedUdpTable 5");
    probe();
    EXPECT_EQ(f.state()->session.osc.port_owner, "OscTool.exe（pid 777）");
    EXPECT_EQ(f.statuses(), statuses);

    sys.udp = std::vector<PortOwnerRow> {};
    probe();
    EXPECT_EQ(f.state()->session.osc.port_owner, std::nullopt);
    EXPECT_EQ(log.count("[oscq] OSC のポート 9000 を、ほかのプロセスが使っている印を下ろしました"), 1u);
    EXPECT_EQ(f.statuses(), statuses + 1);
}

TEST_F(Probe, OwnerOnlyCountsWhileTheServiceIsFound)
{
    sys.bodies.clear();
    f.state()->session.osc.port_owner = "Old.exe（pid 1）";
    sys.udp = std::vector<PortOwnerRow> { row({ 0, 0, 0, 0 }, 9000, 777) };
    probe();
    EXPECT_EQ(f.state()->session.osc.port_owner, std::nullopt);
}

TEST_F(Probe, AProbeForAnOldProcessChangesNothing)
{
    f.state()->session.vrchat_process.pid = vrchat_pid + 1;
    auto before = record();
    probe();
    EXPECT_EQ(record(), before);
    EXPECT_EQ(oscquery().probe_endpoint, std::nullopt);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(f.statuses(), 0u);

    {
        auto state = f.state();
        state->session.vrchat_process.known = false;
        state->session.vrchat_process.pid = vrchat_pid;
    }
    probe();
    EXPECT_FALSE(record().probed);
}

TEST(ProbeOnThisMachine, FindsVRChatListeningTwiceAndNamesTheOscPortOwner)
{
    // A free UDP port for VRChat's OSC input.
    std::uint16_t osc_port = 0;
    {
        NamedProcess probe_port({ "port-picker", {}, "", { 0 } });
        osc_port = probe_port.udp_ports()[0];
    }
    NamedProcess vrchat({ "VRChat.exe", { "127.0.0.1", "0.0.0.0" }, fmt::format(R"({{"NAME":"VRChat-Client-ABC","OSC_PORT":{}}})", osc_port), {} });
    auto other = std::make_unique<NamedProcess>(NamedProcessSetup { "OscTool", {}, "", { osc_port } });
    auto const other_pid = other->pid();

    LogCapture log;
    LinkFixture f;
    auto const pid = static_cast<std::uint32_t>(vrchat.pid());
    expect_probe(f, pid);
    probe_oscquery(f.engine, pid, system_probe());
    EXPECT_EQ(f.state()->session.vrchat_process.probe_summary,
        fmt::format("[oscq] 探索: ポート {} が VRChat の OSCQuery でした（VRChat-Client-ABC・OSC_PORT {}。候補 1 個のうち 1 個を試した）", vrchat.tcp_port(), osc_port));
    EXPECT_EQ(f.state()->session.oscquery.probe_endpoint, vrchat.tcp_port());
    EXPECT_EQ(f.state()->session.osc.port_owner, fmt::format("OscTool（pid {}）", other_pid));
    EXPECT_EQ(log.count(fmt::format("[oscq] VRChat が OSC を受けるポート {} を、ほかのプロセス OscTool（pid {}） が使っています → VRChat は OSC を始められません（そのアプリを閉じて VRChat を起動し直す案内）", osc_port, other_pid)), 1u);

    other.reset();
    probe_oscquery(f.engine, pid, system_probe());
    EXPECT_EQ(f.state()->session.osc.port_owner, std::nullopt);
    EXPECT_EQ(log.count(fmt::format("[oscq] OSC のポート {} を、ほかのプロセスが使っている印を下ろしました", osc_port)), 1u);
}

TEST(ProbeOnThisMachine, FindsVRChatWhoseSocketsALowerPidAlsoHolds)
{
    // Under Proton, Wine's server holds VRChat's sockets too and usually has the lower pid;
    // here the test process holds them beside its child.
    NamedProcess vrchat({ "VRChat.exe", { "127.0.0.1" }, R"({"NAME":"VRChat-Client-ABC"})", { 0 }, true });
    auto const pid = static_cast<std::uint32_t>(vrchat.pid());

    LogCapture log;
    LinkFixture f;
    expect_probe(f, pid);
    f.state()->settings.osc_port = vrchat.udp_ports()[0];
    probe_oscquery(f.engine, pid, system_probe());
    auto const state = f.state();
    EXPECT_EQ(state->session.vrchat_process.probe_summary,
        fmt::format("[oscq] 探索: ポート {} が VRChat の OSCQuery でした（VRChat-Client-ABC・OSC_PORT なし。候補 1 個のうち 1 個を試した）", vrchat.tcp_port()));
    EXPECT_EQ(state->session.oscquery.probe_endpoint, vrchat.tcp_port());
    EXPECT_TRUE(state->session.vrchat_process.osc_port_held) << "VRChat holds its OSC port, whoever else does";
    EXPECT_EQ(state->session.osc.port_owner, std::nullopt);
}
