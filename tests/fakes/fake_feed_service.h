// SPDX-License-Identifier: MIT
// The fake service's feed routes: the player's own account, groups with members and invite
// codes, unsent clips, logs lists and day logs for any day, calendars and month recaps for
// any month, the block list, and the actions (seen, block, reaction, leave, send, report),
// each answering with the service's shapes; media files put there by the test. The world is made up from the asked day or
// month, so a test can browse as far back as it likes.
//
//     FakeService service;
//     FakeFeedService feed(service);          // today is "2026-05-20"
//     ... GET /api/logs?day=2026-05-19 gives that day's list, and so on.
//
// A test that wants another answer for one route scripts it on the service afterwards.
#pragma once

#include "fakes/fake_service.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::testing {

class FakeFeedService {
public:
    /// The player's own user id.
    static constexpr std::string_view self_id = "u-self";

    explicit FakeFeedService(FakeService& service, std::string today = "2026-05-20", std::size_t clips_per_day = 3);

    std::string const& today() const { return m_world->today; }

    /// The id of clip `n` of `group` on `day` ("c" + the day's digits + "-" + group + "-" + n).
    static std::string clip_id(std::string_view group, std::string_view day, std::size_t n);

    /// What the actions left on the service.
    std::set<std::string> blocked() const;
    std::set<std::string> reported() const;
    /// The clips the player has given a heart now.
    std::set<std::string> hearts() const;

    /// Serves `answer` for GET `path` (a media file, "/media/{id}/main" or "/media/{id}/sub");
    /// a media path with nothing put there answers 404.
    void put_media(std::string path, FakeAnswer answer);

private:
    struct World {
        std::string today;
        std::size_t clips_per_day;
        mutable std::mutex lock;
        std::vector<std::string> groups { "g1", "g2" };
        std::set<std::string> blocked;
        std::set<std::string> reported;
        std::set<std::string> hearts;
        std::map<std::string, FakeAnswer> media;
    };
    std::shared_ptr<World> m_world;
};

/// The value of `name` in the query of `target` (percent escapes are not decoded); none
/// when the query does not give it.
std::optional<std::string> query_value_of(std::string_view target, std::string_view name);

}
