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

/// A page that keeps what reaches it of the pointer: `window.__events` lists its mouse
/// events ({type, x, y, buttons, dy} with client coordinates) and `window.__hook` the calls
/// of its pointer hook `window.__velmarinVrPointer` ([kind, x, y, hand]). On loading it asks
/// for "/seen?vr=<window.__VELMARIN_VR>&tool=<typeof window.__VELMARIN_TOOL>". It has a
/// button "far" that opens another site in a new window and a link "away" to `elsewhere`.
std::string pointer_page(std::string const& elsewhere);

/// Serves `calling_page(commands)` at "/desktop/".
void serve_desktop_page(FakeService& service, std::vector<std::string> const& commands);

}
