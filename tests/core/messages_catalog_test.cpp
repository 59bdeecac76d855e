// SPDX-License-Identifier: MIT
// Checks over the whole catalog: every text present, the same placeholders in every language,
// no stray braces.
#include "core/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace velmarin;

namespace {

// The placeholders of a text, or "!" + the text when it holds a brace outside "{0}".."{2}".
std::set<std::string> placeholders(std::string_view text)
{
    std::set<std::string> found;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '{' && text[at] != '}')
            continue;
        if (text[at] == '{' && at + 2 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '2'
            && text[at + 2] == '}') {
            found.insert(std::string(text.substr(at, 3)));
            at += 2;
            continue;
        }
        found.insert("!" + std::string(text));
    }
    return found;
}

}

TEST(Catalog, EveryMessageHasATextInEveryLanguageButTheEmptyOne)
{
    for (MessageId id = 0; id < kMessageCount; ++id) {
        for (Lang lang : kAllLangs)
            EXPECT_EQ(message_text(lang, id).empty(), id == kEmptyMessage) << "message " << id << " in " << lang_tag(lang);
    }
}

TEST(Catalog, EveryLanguageHasTheSamePlaceholders)
{
    for (MessageId id = 0; id < kMessageCount; ++id) {
        auto english = placeholders(message_text(Lang::En, id));
        for (Lang lang : kAllLangs) {
            EXPECT_EQ(placeholders(message_text(lang, id)), english)
                << "message " << id << " in " << lang_tag(lang) << ": " << message_text(lang, id);
        }
    }
}
