// SPDX-License-Identifier: MIT
// The single-instance guard over its real socket: a later start hands over its command
// line and folder; oversized, malformed and foreign hand-overs are dropped.
#include "platform/single_instance.h"
#include "platform/time.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmarin;
using namespace velmarin::platform;
using namespace velmarin::testing;

namespace {

// Sends raw bytes to the socket the way a misbehaving client would.
void send_raw(std::filesystem::path const& path, std::string const& bytes)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}

TEST(SingleInstance, MessagesRoundTripAndMalformedOnesAreRefused)
{
    InstanceMessage const message { { "/usr/bin/velmarin", "velmarin://open?path=/join/abcd", "" }, "/home/p" };
    auto const bytes = encode_instance_message(message);
    auto const back = decode_instance_message(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, message.args);
    EXPECT_EQ(back->cwd, message.cwd);
    EXPECT_FALSE(decode_instance_message(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(decode_instance_message(bytes + "x"));
    EXPECT_FALSE(decode_instance_message(""));
    EXPECT_FALSE(decode_instance_message(std::string("\xff\xff\xff\x7f", 4))) << "a count larger than the bytes";
}

TEST(SingleInstance, ALaterStartHandsOverItsCommandLineAndFolder)
{
    TempDir dir;
    bool handed_over = false;
    auto first = acquire_single_instance(dir.path(), "instance-test", InstanceMessage { { "velmarin" }, "/a" }, handed_over);
    ASSERT_TRUE(first) << first.error().full_text();
    ASSERT_TRUE(*first);
    EXPECT_FALSE(handed_over);

    auto received = std::async(std::launch::async, [&] {
        for (int i = 0; i < 50; ++i) {
            if (auto message = (*first)->receive(100))
                return message;
        }
        return std::optional<InstanceMessage> {};
    });
    bool second_handed = false;
    auto second = acquire_single_instance(dir.path(), "instance-test", InstanceMessage { { "velmarin", "velmarin://settings" }, "/b" }, second_handed);
    ASSERT_TRUE(second) << second.error().full_text();
    EXPECT_FALSE(*second) << "the later start holds nothing";
    EXPECT_TRUE(second_handed);
    auto message = received.get();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->args, (std::vector<std::string> { "velmarin", "velmarin://settings" }));
    EXPECT_EQ(message->cwd, "/b");

    // Another key is another instance.
    bool other_handed = true;
    auto other = acquire_single_instance(dir.path(), "instance-other", InstanceMessage {}, other_handed);
    ASSERT_TRUE(other);
    EXPECT_TRUE(*other);
    EXPECT_FALSE(other_handed);
}

// The first instance waits without a limit: a hand-over still arrives, and stopping the
// wait ends it at once, then and for every later wait.
TEST(SingleInstance, AWaitWithoutLimitTakesAHandOverAndEndsWhenStopped)
{
    TempDir dir;
    bool handed_over = false;
    auto first = acquire_single_instance(dir.path(), "instance-test", InstanceMessage {}, handed_over);
    ASSERT_TRUE(first && *first);
    auto& instance = **first;

    auto received = std::async(std::launch::async, [&] { return instance.receive(-1); });
    bool second_handed = false;
    auto second = acquire_single_instance(dir.path(), "instance-test", InstanceMessage { { "velmarin", "--minimized" }, "/c" }, second_handed);
    ASSERT_TRUE(second) << second.error().full_text();
    EXPECT_TRUE(second_handed);
    ASSERT_EQ(received.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto message = received.get();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->args, (std::vector<std::string> { "velmarin", "--minimized" }));

    auto waiting = std::async(std::launch::async, [&] { return instance.receive(-1); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "nothing came: it still waits";
    instance.stop_waiting();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the stop ends the wait";
    EXPECT_FALSE(waiting.get());
    auto later = std::async(std::launch::async, [&] { return instance.receive(-1); });
    ASSERT_EQ(later.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a wait after the stop ends at once";
    EXPECT_FALSE(later.get());
}

TEST(SingleInstance, OversizedAndMalformedHandOversAreDropped)
{
    TempDir dir;
    bool handed_over = false;
    auto first = acquire_single_instance(dir.path(), "instance-test", InstanceMessage {}, handed_over);
    ASSERT_TRUE(first && *first);
    auto const path = (*first)->socket_path();

    // One megabyte of a well-formed message: cut at the limit and dropped.
    InstanceMessage huge { { "velmarin", std::string(1 << 20, 'a') }, "/" };
    std::thread sender([&] { send_raw(path, encode_instance_message(huge)); });
    std::optional<InstanceMessage> got;
    for (int i = 0; i < 20 && !got; ++i)
        got = (*first)->receive(100);
    sender.join();
    EXPECT_FALSE(got);

    send_raw(path, "not a message");
    EXPECT_FALSE((*first)->receive(2000));

    // A good one after them still gets through.
    send_raw(path, encode_instance_message(InstanceMessage { { "velmarin" }, "/c" }));
    auto good = (*first)->receive(2000);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->cwd, "/c");
}

TEST(SingleInstance, ASocketLeftByACrashedCopyIsReplaced)
{
    TempDir dir;
    write_text(dir / "instance-test.sock", "stale");
    bool handed_over = false;
    auto first = acquire_single_instance(dir.path(), "instance-test", InstanceMessage {}, handed_over);
    ASSERT_TRUE(first) << first.error().full_text();
    EXPECT_TRUE(*first);
    EXPECT_FALSE(handed_over);
}
