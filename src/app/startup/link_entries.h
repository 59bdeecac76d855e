// SPDX-License-Identifier: MIT
// Where links of the program's scheme come in: a later start of the program hands its
// command line to this one (and the main window comes forward), the deep-link event
// carries a list of links, and the links the program was started with are read once at
// start. Each link is handled as its own job.
#pragma once

#include "app/login/deep_links.h"
#include "core/api/web_url.h"
#include "platform/single_instance.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmarin {

class Application;

/// The link of a command line: exactly one argument after the program, an absolute URL
/// of the scheme "velmarin"; nothing otherwise.
std::optional<Url> link_of_args(std::vector<std::string> const& args);

/// A later start's command line (main thread): its link, if any, goes through the
/// deep-link event; then the main window is shown. The working folder is not used.
void on_second_instance(LinkContext const& context, std::vector<std::string> const& args, std::string const& cwd);

/// The deep-link event: `payload` must be a JSON array of absolute URL strings, else the
/// whole event is dropped without a trace; each link starts its own handling job, in order.
void on_deep_link_urls(LinkContext const& context, std::string_view payload);

/// The set-up step for the links the program was started with: an "open" link is opened
/// at once, any other link gets its handling job.
void open_start_links(LinkContext const& context, std::vector<std::string> const& args);

/// Gives each hand-over that `receive` waits for to `deliver`, until `stop`. `receive` gives
/// nothing when it was stopped or its wait failed; after a failure the loop waits
/// `retry_pause_ms` (less when stopped) before it waits again, so a wait that keeps failing
/// never turns into a busy loop.
void serve_hand_overs(std::function<std::optional<platform::InstanceMessage>()> const& receive,
    std::function<void(platform::InstanceMessage)> const& deliver, std::stop_token const& stop, std::int64_t retry_pause_ms);

/// The pause after a failed wait for a hand-over.
inline constexpr std::int64_t hand_over_retry_pause_ms = 1'000;

/// Receives the hand-overs of later starts on the thread "single-instance" and runs
/// `on_second_instance` for each on the main thread, until destroyed.
class InstanceServer {
public:
    InstanceServer(std::unique_ptr<platform::SingleInstance> instance, LinkContext context);
    ~InstanceServer();
    InstanceServer(InstanceServer const&) = delete;
    InstanceServer& operator=(InstanceServer const&) = delete;

private:
    std::unique_ptr<platform::SingleInstance> m_instance;
    std::stop_source m_stop;
    std::thread m_thread;
};

/// The name of the single-instance socket for a data folder: one running copy per folder.
std::string single_instance_key(std::string_view data_folder);

}
