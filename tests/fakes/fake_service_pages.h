// SPDX-License-Identifier: MIT
// Pages of the fake service for the web views: the desktop page that calls commands, the
// service being down, and a page that links to every kind of address the window "main"
// tells apart.
#pragma once

#include "fakes/fake_service.h"

#include <string>
#include <vector>

namespace velmarin::testing {

/// An HTML answer with status 200.
FakeAnswer html_page(std::string body);

/// The answer of a service that is down (503).
FakeAnswer service_unavailable();

/// A page that calls each of `commands` (no arguments) through the page interface and
/// keeps the outcomes in `window.__results` (see `invoke_test_script`).
std::string calling_page(std::vector<std::string> const& commands);

/// A page with one link per kind of address, by element id: "terms" (/terms/), "ko"
/// (/ko/privacy), "dl" (/download/windows), "done" (/auth/app/done?id=1), "fr" (/fr/terms),
/// "downloads", "authapp" (/auth/app), "other" (another site), "mail" (mailto:), "file"
/// (file:///etc/passwd), "port" (`other_port_origin` + "/desktop/"), "blank" (another site
/// in a new window), "google" (/auth/google/) and "discord" (/auth/discord).
std::string links_page(std::string const& other_port_origin);

/// Serves `calling_page(commands)` at "/desktop/".
void serve_desktop_page(FakeService& service, std::vector<std::string> const& commands);

}
