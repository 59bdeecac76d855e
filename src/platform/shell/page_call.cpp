// SPDX-License-Identifier: MIT
#include "platform/shell/page_call.h"

namespace velmarin::platform::shell {

// Lets the first answer of a call through to the subclass's send functions; claim() swaps the flag
// atomically, so of two racing threads one wins and the other's answer is discarded.
PageReply::PageReply(std::string request)
    : m_request(std::move(request))
{
}

PageReply::~PageReply() = default;

void PageReply::resolve(std::string json)
{
    if (claim())
        send(true, std::move(json));
}

void PageReply::resolve_bytes(std::string bytes)
{
    if (claim())
        send_bytes(std::move(bytes));
}

void PageReply::reject(std::string text)
{
    if (claim())
        send(false, std::move(text));
}

void PageReply::answer_if_dropped()
{
    // Has no effect after an earlier answer, because reject claims first.
    reject("Command " + m_request + " ended without an answer");
}

std::string command_not_found(std::string_view name)
{
    return "Command " + std::string(name) + " not found";
}

}
