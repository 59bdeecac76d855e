// SPDX-License-Identifier: MIT
// A page's call of a command as the shell hands it to the program: the name, the
// arguments as the page sent them, who called, and the handle that answers it once.
#pragma once

#include "platform/shell/access_table.h"

#include <atomic>
#include <memory>
#include <string>

namespace velmarin::platform::shell {

/// Answers one call of a page. May be used from any thread; only the first answer counts.
/// A handle dropped without an answer rejects the call, so that no page waits forever.
class PageReply {
public:
    explicit PageReply(std::string request);
    virtual ~PageReply();
    PageReply(PageReply const&) = delete;
    PageReply& operator=(PageReply const&) = delete;

    /// Resolves the page's promise with `json`, a JSON text.
    void resolve(std::string json);
    /// Resolves the page's promise with `bytes` as they are: the page receives a
    /// Uint8Array, never JSON.
    void resolve_bytes(std::string bytes);
    /// Rejects the page's promise with `text`.
    void reject(std::string text);
    /// Whether an answer was given.
    bool answered() const { return m_answered.load(); }
    std::string const& request() const { return m_request; }

protected:
    /// Delivers the one answer; one of the two is called at most once, on any thread.
    virtual void send(bool ok, std::string text) = 0;
    virtual void send_bytes(std::string bytes) = 0;
    /// Subclasses call this first in their destructor, while `send` can still run.
    void answer_if_dropped();

private:
    bool claim() { return !m_answered.exchange(true); }
    std::string m_request;
    std::atomic<bool> m_answered { false };
};

/// One call: what the page asked for and the handle that answers it.
struct PageCall {
    std::string name;
    /// The arguments exactly as the page sent them (a JSON text; the bridge sends an
    /// object), not yet read.
    std::string args;
    PageCaller caller;
    std::shared_ptr<PageReply> reply;
};

/// The program's handler of page calls; answers false for a name it does not know, and
/// the shell then answers "Command <name> not found".
using CommandHandler = std::function<bool(PageCall call)>;

/// "Command " + `name` + " not found".
std::string command_not_found(std::string_view name);

}
