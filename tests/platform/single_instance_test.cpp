// SPDX-License-Identifier: MIT
// The single-instance guard over its real socket: a later start hands over its command
// line and folder; oversized, malformed and foreign hand-overs are dropped.
#include "platform/single_instance.h"
#include "platform/time.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace velmarin;
using namespace velmarin::platform;
using namespace velmarin::testing;

namespace {

// A connection to the socket at `path`; -1 when none could be made.
int connect_to(std::filesystem::path const& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The instance "instance-test" of `dir`, held; nothing when it could not be taken.
std::unique_ptr<SingleInstance> hold_instance(TempDir const& dir)
{
    auto claimed = acquire_single_instance(dir.path(), "instance-test", InstanceMessage {});
    return claimed ? std::move(claimed->instance) : nullptr;
}

// Sends raw bytes to the socket the way a misbehaving client would.
void send_raw(std::filesystem::path const& path, std::string const& bytes)
{
    int fd = connect_to(path);
    ASSERT_GE(fd, 0);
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
    auto first = acquire_single_instance(dir.path(), "instance-test", InstanceMessage { { "velmarin" }, "/a" });
    ASSERT_TRUE(first) << first.error().full_text();
    ASSERT_TRUE(first->instance);
    EXPECT_FALSE(first->not_taken);

    auto received = std::async(std::launch::async, [&] {
        for (int i = 0; i < 50; ++i) {
            if (auto message = first->instance->receive(100))
                return message;
        }
        return std::optional<InstanceMessage> {};
    });
    auto second = acquire_single_instance(dir.path(), "instance-test", InstanceMessage { { "velmarin", "velmarin://settings" }, "/b" });
    ASSERT_TRUE(second) << second.error().full_text();
    EXPECT_FALSE(second->instance) << "the later start holds nothing";
    EXPECT_FALSE(second->not_taken) << "handed over";
    auto message = received.get();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->args, (std::vector<std::string> { "velmarin", "velmarin://settings" }));
    EXPECT_EQ(message->cwd, "/b");

    // Another key is another instance.
    auto other = acquire_single_instance(dir.path(), "instance-other", InstanceMessage {});
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->instance);
}

// The first instance waits without a limit: a hand-over still arrives, and stopping the
// wait ends it at once, then and for every later wait.
TEST(SingleInstance, AWaitWithoutLimitTakesAHandOverAndEndsWhenStopped)
{
    TempDir dir;
    auto first = acquire_single_instance(dir.path(), "instance-test", InstanceMessage {});
    ASSERT_TRUE(first && first->instance);
    auto& instance = *first->instance;

    auto received = std::async(std::launch::async, [&] { return instance.receive(-1); });
    auto second = acquire_single_instance(dir.path(), "instance-test", InstanceMessage { { "velmarin", "--minimized" }, "/c" });
    ASSERT_TRUE(second) << second.error().full_text();
    EXPECT_FALSE(second->instance || second->not_taken);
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
    auto first = acquire_single_instance(dir.path(), "instance-test", InstanceMessage {});
    ASSERT_TRUE(first && first->instance);
    auto& instance = *first->instance;
    auto const path = instance.socket_path();

    // One megabyte of a well-formed message: cut at the limit and dropped.
    InstanceMessage huge { { "velmarin", std::string(1 << 20, 'a') }, "/" };
    std::thread sender([&] { send_raw(path, encode_instance_message(huge)); });
    std::optional<InstanceMessage> got;
    for (int i = 0; i < 20 && !got; ++i)
        got = instance.receive(100);
    sender.join();
    EXPECT_FALSE(got);

    send_raw(path, "not a message");
    EXPECT_FALSE(instance.receive(2000));

    // A complete one whose sender did not wait for the answer is not acted on.
    send_raw(path, encode_instance_message(InstanceMessage { { "velmarin" }, "/gone" }));
    EXPECT_FALSE(instance.receive(2000));

    // A good one after them still gets through.
    auto later = std::async(std::launch::async, [&] { return acquire_single_instance(dir.path(), "instance-test", InstanceMessage { { "velmarin" }, "/c" }); });
    std::optional<InstanceMessage> good;
    for (int i = 0; i < 100 && !good; ++i)
        good = instance.receive(100);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->cwd, "/c");
    auto handed = later.get();
    ASSERT_TRUE(handed);
    EXPECT_FALSE(handed->instance || handed->not_taken);
}

TEST(SingleInstance, ASocketLeftByACrashedCopyIsReplaced)
{
    TempDir dir;
    write_text(dir / "instance-test.sock", "stale");
    auto first = acquire_single_instance(dir.path(), "instance-test", InstanceMessage {});
    ASSERT_TRUE(first) << first.error().full_text();
    EXPECT_TRUE(first->instance);
}

// Connections that send nothing are read beside a later start's, so they cannot make it
// miss its 5 s; a copy that holds the lock but never answers, or that refuses the
// message, still counts as running.
TEST(SingleInstance, SilentConnectionsDoNotHoldUpAHandOver)
{
    TempDir dir;
    auto held = hold_instance(dir);
    ASSERT_TRUE(held);
    auto& instance = *held;
    std::vector<int> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(connect_to(instance.socket_path()));
        ASSERT_GE(silent.back(), 0);
    }
    auto received = std::async(std::launch::async, [&] { return instance.receive(20'000); });
    auto const started = std::chrono::steady_clock::now();
    auto second = acquire_single_instance(dir.path(), "instance-test", InstanceMessage { { "velmarin", "velmarin://open?path=x" }, "/d" });
    auto const took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->instance);
    EXPECT_FALSE(second->not_taken) << second->not_taken->full_text();
    EXPECT_LT(took, std::chrono::seconds(5));
    auto message = received.get();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->cwd, "/d");
    for (int fd : silent)
        ::close(fd);
}

TEST(SingleInstance, AStartThatIsNotTakenStillFindsTheRunningCopy)
{
    TempDir dir;
    auto held = hold_instance(dir);
    ASSERT_TRUE(held);
    auto& instance = *held;

    // Nobody reads: the copy is hung or busy.
    auto const started = std::chrono::steady_clock::now();
    auto hung = acquire_single_instance(dir.path(), "instance-test", InstanceMessage { { "velmarin" }, "/e" });
    ASSERT_TRUE(hung);
    EXPECT_FALSE(hung->instance) << "no second copy";
    ASSERT_TRUE(hung->not_taken);
    EXPECT_NE(hung->not_taken->full_text().find("within 5 s"), std::string::npos) << hung->not_taken->full_text();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

    // A message over the limit is refused.
    std::atomic<bool> serving { true };
    std::thread server([&] {
        while (serving)
            (void)instance.receive(100);
    });
    auto refused = acquire_single_instance(dir.path(), "instance-test", InstanceMessage { { "velmarin", std::string(70'000, 'a') }, "/f" });
    serving = false;
    server.join();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->instance) << "no second copy";
    ASSERT_TRUE(refused->not_taken);
    EXPECT_NE(refused->not_taken->full_text().find("refused"), std::string::npos) << refused->not_taken->full_text();

    // Once the copy is gone its lock is free again, whatever it left behind.
    held.reset();
    write_text(dir / "instance-test.sock", "stale");
    auto next = acquire_single_instance(dir.path(), "instance-test", InstanceMessage {});
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->instance);
}
