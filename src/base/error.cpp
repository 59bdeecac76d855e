// SPDX-License-Identifier: MIT
#include "base/error.h"

#include <cstring>

namespace velmarin {

// Builds errors as a chain of causes held in a vector, outermost at index 0, and joins that chain
// into one text. The constructor seeds the single element that text() reads through front();
// context() then adds outside it and caused_by() below it.
Error::Error(std::string text, ErrorDetail detail)
{
    m_chain.push_back(ErrorCause { std::move(text), std::move(detail) });
}

Error Error::from_errno(int errno_value, std::string_view call)
{
    std::string text(call);
    text += ": ";
    text += std::strerror(errno_value);
    return Error(std::move(text), SystemInfo { errno_value });
}

Error Error::http(std::uint16_t status, std::optional<std::string> code, std::string message)
{
    return Error(std::move(message), HttpInfo { status, std::move(code) });
}

Error Error::transport(TransportKind kind, std::string text)
{
    return Error(std::move(text), TransportInfo { kind });
}

Error Error::json(std::string text)
{
    return Error(std::move(text), JsonInfo {});
}

Error Error::unauthorized(std::string text)
{
    return Error(std::move(text), UnauthorizedInfo {});
}

Error Error::context(std::string text) &&
{
    // The new element carries no detail, so find() passes over it and still reaches the typed
    // detail of the older causes.
    m_chain.insert(m_chain.begin(), ErrorCause { std::move(text), {} });
    return std::move(*this);
}

Error Error::context(std::string text) const&
{
    Error copy = *this;
    // The move selects the && overload; a plain copy.context() would do more copying.
    return std::move(copy).context(std::move(text));
}

Error Error::caused_by(Error cause) &&
{
    for (auto& element : cause.m_chain)
        m_chain.push_back(std::move(element));
    return std::move(*this);
}

std::string Error::full_text() const
{
    std::string out;
    for (std::size_t i = 0; i < m_chain.size(); ++i) {
        // Texts "load" and "open" give "load: open".
        if (i != 0)
            out += ": ";
        out += m_chain[i].text;
    }
    return out;
}

}
