// SPDX-License-Identifier: MIT
#include "app/vr/feed/phone_feed.h"

namespace velmarin::vr {

PhoneFeedShared::PhoneFeedShared()
    : state(LockPlace { LockRank::Leaf, "phone feed" })
{
}

bool feed_fetch_begin(PhoneFeedShared& feed, std::string const& key)
{
    return lock_feed_state(feed)->in_flight.insert(key).second;
}

void feed_fetch_done(PhoneFeedShared& feed, std::string const& key)
{
    lock_feed_state(feed)->in_flight.erase(key);
}

void refresh_unsent(Engine& engine, PhoneFeedHandle const& feed)
{
    if (!feed_fetch_begin(*feed, "unsent"))
        return;
    if (!feed->load_unsent) {
        feed_fetch_done(*feed, "unsent");
        return;
    }
    spawn_task(engine, "vr-phone-feed", [engine = engine_handle(engine), feed] { feed->load_unsent(*engine, feed); });
}

}
