// SPDX-License-Identifier: MIT
// The escapers of text put into markup: one for HTML pages, one for XML payloads.
#pragma once

#include <string>
#include <string_view>

namespace velmarin {

/// `text` with the double quote, "&", the apostrophe, "<" and ">" written as the HTML
/// entities "&quot;", "&amp;", "&#39;", "&lt;" and "&gt;"; every other character as it is.
std::string escape_html(std::string_view text);

/// `text` escaped for a payload read as XML: the five XML specials become entities
/// ("&apos;" for the apostrophe), control characters other than tab, line feed and carriage
/// return are dropped (XML cannot hold them) and malformed UTF-8 becomes U+FFFD.
std::string escape_xml_text(std::string_view text);

}
