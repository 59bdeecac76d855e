// SPDX-License-Identifier: MIT
#include "fakes/fake_service_pages.h"

#include "support/web_shell.h"

namespace velmarin::testing {

FakeAnswer html_page(std::string body)
{
    // Starts from the plain text answer for its status and body, then replaces the content type so
    // that a web view renders the page.
    FakeAnswer answer = FakeAnswer::text(200, std::move(body));
    answer.content_type = "text/html";
    return answer;
}

FakeAnswer service_unavailable()
{
    return FakeAnswer::text(503, "The service is down for maintenance");
}

std::string calling_page(std::vector<std::string> const& commands)
{
    std::string steps = "window.__velmarinTest([";
    // Commands a and b give "[{ name: 'a', cmd: 'a' },{ name: 'b', cmd: 'b' },]"; JavaScript
    // ignores the last comma. Names are pasted in unescaped, so they must not contain a single
    // quote.
    for (auto const& command : commands)
        steps += "{ name: '" + command + "', cmd: '" + command + "' },";
    steps += "]);";
    // The call follows invoke_test_script in the same script element, so whatever that script sets
    // up exists when the call runs.
    return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><script>") + invoke_test_script + steps
        + "</script></head><body>calls</body></html>";
}

std::string links_page(std::string const& other_port_origin)
{
    // Links that start with "/" resolve against the origin that served the page.
    // `other_port_origin` must come without a final slash, as "/desktop/" is added to it.
    return "<!doctype html><body>"
           "<a id='terms' href='/terms/'>t</a><a id='ko' href='/ko/privacy'>k</a><a id='dl' href='/download/windows'>d</a>"
           "<a id='done' href='/auth/app/done?id=1'>a</a><a id='fr' href='/fr/terms'>f</a><a id='downloads' href='/downloads'>s</a>"
           "<a id='authapp' href='/auth/app'>x</a><a id='other' href='https://other.example/page?q=1'>o</a>"
           "<a id='mail' href='mailto:help@svc.example'>m</a><a id='file' href='file:///etc/passwd'>p</a>"
           "<a id='port' href='"
        + other_port_origin
        + "/desktop/'>port</a>"
          "<a id='blank' href='https://other.example/new' target='_blank'>n</a>"
          "<a id='google' href='/auth/google/'>g</a><a id='discord' href='/auth/discord'>g</a>"
          "</body>";
}

std::string pointer_page(std::string const& elsewhere)
{
    // The page is 3000px high so that a wheel turn can scroll it, and the listeners are passive so
    // that they cannot hold the scrolling up. The fetch on loading puts the two window values into
    // the service's request record, where a test can read them without running a script.
    // `window.__opened` becomes the text "null" when window.open gives no window.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:3000px}</style></head><body>"
           "<a id='away' href='"
        + elsewhere
        + "/taken'>away</a><button id='far' onclick=\"window.__opened = String(window.open('"
        + elsewhere
        + "/popup'))\">far</button><script>"
          "window.__events = []; window.__hook = [];"
          "fetch('/seen?vr=' + String(window.__VELMARIN_VR) + '&tool=' + typeof window.__VELMARIN_TOOL);"
          "window.__velmarinVrPointer = function (kind, x, y, hand) { window.__hook.push([kind, x, y, hand]); };"
          "['mousedown', 'mouseup', 'click', 'wheel'].forEach(function (type) { addEventListener(type, function (e) {"
          " window.__events.push({ type: type, x: e.clientX, y: e.clientY, buttons: e.buttons, dy: e.deltaY || 0 }); }, { passive: true }); });"
          "</script></body></html>";
}

void serve_desktop_page(FakeService& service, std::vector<std::string> const& commands)
{
    // The page is built once, here; calling this again replaces it with one for the new commands.
    service.on("GET", "/desktop/", html_page(calling_page(commands)));
}

}
