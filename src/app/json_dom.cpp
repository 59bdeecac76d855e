// SPDX-License-Identifier: MIT
#include "app/json_dom.h"

#include <fmt/format.h>

#include <vector>

namespace velmarin {

namespace {

using Json = nlohmann::json;

// Builds the value from parser events, checking what the plain parser does not.
class Builder {
public:
    explicit Builder(RepeatedMembers repeated)
        : m_repeated(repeated)
    {
    }

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool v) { return place(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return place(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return place(Json(v)); }
    bool number_float(Json::number_float_t v, Json::string_t const&) { return place(Json(v)); }
    bool string(Json::string_t& v) { return place(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return refuse("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(Json::string_t& name)
    {
        Json& object = *m_stack.back();
        if (object.contains(name) && m_repeated == RepeatedMembers::Refuse)
            return refuse(fmt::format("duplicate field `{}`", name));
        m_key = std::move(name);
        return true;
    }
    bool end_object()
    {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array()
    {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& ex)
    {
        if (m_error.empty())
            m_error = ex.what();
        return false;
    }

    Json take() { return std::move(m_root); }
    std::string const& error() const { return m_error; }

private:
    bool refuse(std::string text)
    {
        m_error = std::move(text);
        return false;
    }

    // Puts a finished value where it belongs; gives the stored value.
    Json* put(Json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[m_key];
        slot = std::move(value);
        return &slot;
    }

    bool place(Json value)
    {
        put(std::move(value));
        return true;
    }

    bool open(Json container)
    {
        if (m_stack.size() >= json_max_depth)
            return refuse(fmt::format("nested deeper than {} levels", json_max_depth));
        m_stack.push_back(put(std::move(container)));
        return true;
    }

    RepeatedMembers m_repeated;
    Json m_root;
    std::vector<Json*> m_stack;
    std::string m_key;
    std::string m_error;
};

}

Result<Json> parse_json_document(std::string_view text, RepeatedMembers repeated)
{
    Builder builder(repeated);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    } catch (std::exception const& ex) {
        return fail(Error::json(fmt::format("JSON として読めません: {}", ex.what())));
    }
    if (!ok)
        return fail(Error::json(fmt::format("JSON として読めません: {}", builder.error().empty() ? "不明な理由" : builder.error())));
    return builder.take();
}

}
