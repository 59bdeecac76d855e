// SPDX-License-Identifier: MIT
#include "core/notify.h"

#include "fakes/udp_listener.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmarin;
using velmarin::fakes::UdpListener;

// Checks the JSON datagram for XSOverlay byte for byte, and then its sending over UDP.
// `xsoverlay_datagram` is given its language, while `xsoverlay_notify` takes the process-wide one,
// so the sending test sets that first and compares the received bytes with a datagram built for
// the same language.
TEST(XsoverlayDatagram, ExactBytes)
{
    struct Case {
        std::string name;
        std::string title;
        std::string content;
        float timeout;
        Lang lang;
        std::string expected;
    };
    std::vector<Case> const cases = {
        { "empty text in Japanese", "A", "", 20.0f, Lang::Ja,
            R"({"audioPath":"default","content":"","height":110.0,"icon":"default","index":0,"messageType":1,"opacity":1.0,"sourceApp":"ヴェルマ","timeout":20.0,"title":"A","useBase64Icon":false,"volume":0.7})" },
        { "text with a break and a quote in English", "撮影の時間", "line \"one\"\nline\\two\x01", 4.0f, Lang::En,
            R"({"audioPath":"default","content":"line \"one\"\nline\\two\u0001","height":175.0,"icon":"default","index":0,"messageType":1,"opacity":1.0,"sourceApp":"Velmarin","timeout":4.0,"title":"撮影の時間","useBase64Icon":false,"volume":0.7})" },
        { "Korean", "t", "x", 20.0f, Lang::Ko,
            R"({"audioPath":"default","content":"x","height":175.0,"icon":"default","index":0,"messageType":1,"opacity":1.0,"sourceApp":"Velmarin","timeout":20.0,"title":"t","useBase64Icon":false,"volume":0.7})" },
        { "Traditional Chinese, fractional timeout", "t", "", 2.5f, Lang::ZhHant,
            R"({"audioPath":"default","content":"","height":110.0,"icon":"default","index":0,"messageType":1,"opacity":1.0,"sourceApp":"Velmarin","timeout":2.5,"title":"t","useBase64Icon":false,"volume":0.7})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(xsoverlay_datagram(c.title, c.content, c.timeout, c.lang), c.expected) << c.name;
}

TEST(XsoverlayDatagram, MalformedTextStaysValidJson)
{
    // A byte that cannot occur in UTF-8 and a three-byte character cut after two. Both have to be
    // replaced before they go into JSON.
    auto datagram = xsoverlay_datagram("\xFF", "a\xE3\x81", 20.0f, Lang::En);
    // With `false` as the last argument the parser returns a discarded value instead of throwing,
    // so a failure can print the datagram.
    auto json = nlohmann::json::parse(datagram, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << datagram;
    EXPECT_EQ(json["title"], "\xEF\xBF\xBD");
}

TEST(XsoverlayNotify, SendsOneDatagramInTheCurrentLanguage)
{
    UdpListener listener;
    set_current_lang(Lang::Ja);
    ASSERT_TRUE(xsoverlay_notify("A", "", 20.0f, listener.port()).has_value());
    auto got = listener.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], xsoverlay_datagram("A", "", 20.0f, Lang::Ja));

    std::uint16_t closed;
    {
        // The listener's lifetime ends with the block, which leaves a port number that was just in
        // use and now has no receiver. UDP reports no delivery, so sending there still succeeds.
        UdpListener gone;
        closed = gone.port();
    }
    EXPECT_TRUE(xsoverlay_notify("A", "b", 20.0f, closed).has_value()) << "nobody listening is no failure";
}
