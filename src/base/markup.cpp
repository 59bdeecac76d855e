// SPDX-License-Identifier: MIT
#include "base/markup.h"

#include "base/utf8.h"

#include <cstdint>

namespace velmarin {

namespace {

// Escapes text for HTML or XML in one pass over its bytes, with the Markup value choosing the
// apostrophe's entity and whether control characters are dropped.
enum class Markup : std::uint8_t {
    Html = 1,
    Xml,
};

std::string escape(std::string_view text, Markup markup)
{
    std::string out;
    // A starting size only: every entity is longer than its character, so the string may still
    // grow.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += markup == Markup::Xml ? "&apos;" : "&#39;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            // Bytes of multi-byte characters are all 0x80 or above, so this sees only the
            // single-byte control characters.
            if (markup == Markup::Xml && static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\n' && c != '\r')
                break;
            // The break above leaves the switch, not the loop, so only that one byte is dropped.
            out += c;
        }
    }
    return out;
}

}

std::string escape_html(std::string_view text) { return escape(text, Markup::Html); }

std::string escape_xml_text(std::string_view text)
{
    if (utf8::is_valid(text))
        return escape(text, Markup::Xml);
    // The decoded temporary lives until escape() has returned its own string.
    return escape(utf8::decode_lossy(text), Markup::Xml);
}

}
