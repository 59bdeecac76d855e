// SPDX-License-Identifier: MIT
#include "platform/notifications.h"

#include "core/thread.h"
#include "fakes/fake_notification_daemon.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace velmarin::platform {
namespace {

using fakes::FakeNotificationDaemon;
using fakes::PrivateBus;

// A client on a private bus with its delivery thread running.
struct ClientFixture {
    // Declared first and so destroyed last: the client is released before the bus it is connected
    // to.
    PrivateBus bus;
    std::shared_ptr<NotificationClient> client;
    std::thread events;

    ClientFixture()
    {
        // A failed connection throws before the thread starts. The destructor does not run for a
        // constructor that throws, so no thread may be waiting for its join at that point.
        auto connected = NotificationClient::connect(bus.address());
        if (!connected)
            throw std::runtime_error(connected.error().full_text());
        client = *connected;
        // The thread holds its own shared pointer, which keeps the client alive for as long as
        // run_events is running.
        events = spawn_thread("test-events", [c = client] { c->run_events(); });
    }
    ~ClientFixture()
    {
        // The order matters: the join waits for run_events to return, so the client has to be told
        // to stop first. Without the join, destroying the running thread object would end the
        // whole program.
        client->stop_events();
        events.join();
    }
};

// Collects what the handlers of one notification heard.
struct Heard {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> actions;
    std::vector<NotificationCloseReason> closes;

    // The handlers run on the delivery thread while the test reads the same vectors, so each takes
    // the lock before it records anything and then wakes a waiting test.
    NotificationHandlers handlers()
    {
        return {
            .on_action = [this](std::string const& key) {
                std::lock_guard guard(lock);
                actions.push_back(key);
                changed.notify_all(); },
            .on_closed = [this](NotificationCloseReason reason) {
                std::lock_guard guard(lock);
                closes.push_back(reason);
                changed.notify_all(); },
        };
    }
    // Waits up to five seconds for the condition and returns its last result. The condition is
    // checked before the first sleep, so an event that came earlier counts too. It runs with the
    // lock held and may read the vectors directly, but must not take the lock itself.
    template<typename P>
    bool wait(P done)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), done);
    }
};

// Sets only the texts and the app name. Everything else keeps its default, which the test of the
// optional hints depends on.
NotificationRequest plain(std::string summary, std::string body = {})
{
    NotificationRequest request;
    request.app_name = "a";
    request.summary = std::move(summary);
    request.body = std::move(body);
    return request;
}

fakes::FakeNotificationDaemonOptions with_capabilities(std::vector<std::string> capabilities)
{
    fakes::FakeNotificationDaemonOptions options;
    options.capabilities = std::move(capabilities);
    return options;
}

TEST(NotificationClient, RaisesANotificationWithItsButtonsHintsAndTimeout)
{
    ClientFixture f;
    FakeNotificationDaemon daemon(f.bus.address());
    NotificationRequest request {
        .app_name = "ヴェルマ",
        .summary = "NOW!",
        .body = "Open the camera",
        .actions = { { "capture", "Capture" }, { "default", "" } },
        .urgency = NotificationUrgency::Low,
        .suppress_sound = true,
        .resident = true,
        .transient = false,
        .desktop_entry = "jp.halvorsett.velmarin",
        .expire_timeout_ms = 0,
    };
    // The first argument is the owner, the key by which open_ids and close_all later find the
    // notification.
    auto id = f.client->show("owner", request);
    ASSERT_TRUE(id) << id.error().full_text();
    auto seen = daemon.wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, *id);
    EXPECT_EQ(seen[0].app_name, "ヴェルマ");
    EXPECT_EQ(seen[0].summary, "NOW!");
    EXPECT_EQ(seen[0].body, "Open the camera");
    // Actions travel as one flat list of key and label in turn. Two buttons make four strings, and
    // the empty label keeps its place so that the pairs stay aligned.
    EXPECT_EQ(seen[0].actions, (std::vector<std::string> { "capture", "Capture", "default", "" }));
    // The whole map is compared, so an extra hint would fail too. Transient was set to false and
    // is sent as "false", unlike a hint that was never set.
    EXPECT_EQ(seen[0].hints, (std::map<std::string, std::string> { { "urgency", "0" }, { "suppress-sound", "true" }, { "resident", "true" }, { "transient", "false" }, { "desktop-entry", "jp.halvorsett.velmarin" } }));
    EXPECT_EQ(seen[0].expire_timeout, 0);
}

TEST(NotificationClient, OptionalHintsStayAwayAndBrokenTextIsRepaired)
{
    ClientFixture f;
    FakeNotificationDaemon daemon(f.bus.address());
    // The byte 0xFF cannot occur in UTF-8. The second string needs its explicit length of 5:
    // without it the text would end at the zero byte, after "nul".
    auto id = f.client->show("owner", plain(std::string("bad \xff byte"), std::string("nul\0!", 5)));
    ASSERT_TRUE(id) << id.error().full_text();
    auto seen = daemon.wait_for_notifications(1);
    ASSERT_EQ(seen.size(), 1u);
    // The invalid byte becomes the replacement character U+FFFD, three bytes in UTF-8, while the
    // zero byte is dropped without a substitute.
    EXPECT_EQ(seen[0].summary, "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(seen[0].body, "nul!");
    // With nothing optional set, only the urgency is sent, and the timeout below is -1 rather than
    // the 0 of an explicit request.
    EXPECT_EQ(seen[0].hints, (std::map<std::string, std::string> { { "urgency", "1" } }));
    EXPECT_EQ(seen[0].expire_timeout, -1);
}

TEST(NotificationClient, PressesAndClosesReachOnlyTheirOwnNotification)
{
    ClientFixture f;
    FakeNotificationDaemon daemon(f.bus.address());
    Heard first;
    Heard second;
    auto id1 = f.client->show("owner", plain("1"), first.handlers());
    auto id2 = f.client->show("owner", plain("2"), second.handlers());
    ASSERT_TRUE(id1 && id2);

    // A press does not end the notification: the second one still arrives, and in the order sent.
    daemon.invoke_action(*id2, "capture");
    daemon.invoke_action(*id2, "default");
    ASSERT_TRUE(second.wait([&] { return second.actions.size() == 2; }));
    EXPECT_EQ(second.actions, (std::vector<std::string> { "capture", "default" }));

    daemon.emit_closed(*id2, 2);
    ASSERT_TRUE(second.wait([&] { return second.closes.size() == 1; }));
    // The reason 2 sent by the daemon arrives as Dismissed.
    EXPECT_EQ(second.closes[0], NotificationCloseReason::Dismissed);
    EXPECT_EQ(f.client->open_ids("owner"), std::vector<std::uint32_t> { *id1 });

    // A closed notification hears nothing more; the other one heard nothing at all.
    daemon.invoke_action(*id2, "capture");
    // This press is sent after the one on the closed notification. Once the first handler has
    // heard it, the earlier signal has already been passed over, so the count below is not merely
    // read too soon.
    daemon.invoke_action(*id1, "capture");
    ASSERT_TRUE(first.wait([&] { return first.actions.size() == 1; }));
    std::lock_guard guard(second.lock);
    EXPECT_EQ(second.actions.size(), 2u);
}

TEST(NotificationClient, CloseAllClosesOnlyTheOwnersNotifications)
{
    ClientFixture f;
    FakeNotificationDaemon daemon(f.bus.address());
    auto a1 = f.client->show("app", plain("1"));
    // This owner's name begins with "app", so matching owners by their beginning would wrongly
    // close this notification as well.
    auto b1 = f.client->show("app.intl", plain("2"));
    auto a2 = f.client->show("app", plain("3"));
    ASSERT_TRUE(a1 && b1 && a2);

    ASSERT_TRUE(f.client->close_all("app"));
    EXPECT_EQ(daemon.wait_for_close_calls(2), (std::vector<std::uint32_t> { *a1, *a2 }));
    EXPECT_TRUE(f.client->open_ids("app").empty());
    EXPECT_EQ(f.client->open_ids("app.intl"), std::vector<std::uint32_t> { *b1 });
    // Nothing left to close: no call.
    ASSERT_TRUE(f.client->close_all("app"));
    // The daemon keeps the calls of the whole test: the count stays at the two from the first
    // close_all.
    EXPECT_EQ(daemon.close_calls().size(), 2u);
}

TEST(NotificationClient, AsksTheCapabilitiesOnce)
{
    ClientFixture f;
    FakeNotificationDaemon daemon(f.bus.address(), with_capabilities({ "actions", "body", "body-markup" }));
    // The answer is true because the daemon lists "body-markup". The second question must be
    // answered from what the client remembers, as the daemon counts a single call.
    EXPECT_TRUE(f.client->reads_body_markup());
    EXPECT_TRUE(f.client->reads_body_markup());
    EXPECT_EQ(daemon.capability_calls(), 1u);
    auto info = f.client->server_information();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "fake");
}

TEST(NotificationClient, FailsClearlyWithoutAServerOrABus)
{
    // The bus runs but no daemon is on it, so the call itself fails and the error names the method
    // that was called.
    ClientFixture f;
    auto id = f.client->show("owner", plain("x"));
    ASSERT_FALSE(id);
    EXPECT_NE(id.error().full_text().find("org.freedesktop.Notifications.Notify"), std::string::npos) << id.error().full_text();
    EXPECT_FALSE(f.client->reads_body_markup());

    {
        // A server that is there but refuses is a separate case from a missing one. The same
        // client is used for both, and the block ends the daemon afterwards.
        FakeNotificationDaemon daemon(f.bus.address());
        daemon.refuse_notify(true);
        EXPECT_FALSE(f.client->show("owner", plain("x")));
    }

    // A bus that cannot be reached comes back as an error value, not as an exception.
    auto nowhere = NotificationClient::connect("unix:path=/nonexistent/velmarin-bus");
    ASSERT_FALSE(nowhere);
    EXPECT_NE(nowhere.error().full_text().find("D-Bus につながりません"), std::string::npos);
}

}
}
