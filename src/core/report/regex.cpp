// SPDX-License-Identifier: MIT
#include "core/report/regex.h"

// Wraps PCRE2 so that callers deal only in string views and byte offsets. The code unit width has
// to be defined before pcre2.h is included, because it selects the 8-bit functions. Compiling
// yields an owned code object that matching only reads; each matching call creates its own scratch
// space for offsets and the JIT stack. The replacement pass carries the main loop, and listing all
// matches is built on top of it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

namespace velmarin {

namespace {

// Matching needs more than PCRE2's default 32 KiB JIT stack on long lines.
constexpr std::size_t jit_stack_start = 32 * 1024;
// A match that needs more than this makes pcre2_match return an error, which the replacement pass
// answers with its fallback text.
constexpr std::size_t jit_stack_max = 4 * 1024 * 1024;

struct CompileContextDeleter {
    void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct JitStackDeleter {
    void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
};

std::string pcre2_message(int code)
{
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    // The result is negative when the code is unknown or the buffer too small; the number is then
    // reported instead.
    if (length < 0)
        return fmt::format("PCRE2 error {}", code);
    return std::string(reinterpret_cast<char const*>(buffer), static_cast<std::size_t>(length));
}

PCRE2_SPTR subject_of(std::string_view text)
{
    return reinterpret_cast<PCRE2_SPTR>(text.data());
}

// The scratch space of one pass: match data sized for the pattern and a JIT stack.
class MatchScratch {
public:
    explicit MatchScratch(pcre2_code const* code, bool jit)
        : m_data(pcre2_match_data_create_from_pattern(code, nullptr))
        , m_context(pcre2_match_context_create(nullptr))
    {
        // The larger stack is optional. If it cannot be created, matching still works with PCRE2's
        // default one, so ready() does not ask for it.
        if (jit && m_context) {
            m_stack.reset(pcre2_jit_stack_create(jit_stack_start, jit_stack_max, nullptr));
            if (m_stack)
                pcre2_jit_stack_assign(m_context.get(), nullptr, m_stack.get());
        }
    }
    bool ready() const { return m_data && m_context; }
    pcre2_match_data* data() const { return m_data.get(); }
    pcre2_match_context* context() const { return m_context.get(); }

private:
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> m_data;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> m_context;
    std::unique_ptr<pcre2_jit_stack, JitStackDeleter> m_stack;
};

}

// Owns the compiled pattern and frees it once. It is held through a unique_ptr and must not be
// copied, since both copies would free the same pointer.
struct Regex::Code {
    pcre2_code* code { nullptr };
    bool jit { false };
    ~Code()
    {
        if (code != nullptr)
            pcre2_code_free(code);
    }
};

std::string_view RegexGroups::group(std::size_t n) const
{
    if (n >= m_count)
        return {};
    std::size_t start = m_offsets[2 * n];
    std::size_t end = m_offsets[2 * n + 1];
    // An optional group that took no part has unset offsets, and \K inside a lookaround can place
    // the start behind the end. Both give an empty view instead of a wrapped length.
    if (start == PCRE2_UNSET || end == PCRE2_UNSET || end < start)
        return {};
    return m_text.substr(start, end - start);
}

Result<Regex> Regex::compile(std::string_view pattern, Mode mode)
{
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
    if (!context)
        return fail("PCRE2 compile context");
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    // The options are replaced, not extended: PCRE2 accepts only a few together with PCRE2_LITERAL
    // and rejects others such as PCRE2_UCP.
    if (mode == Mode::LiteralCaseless)
        options = PCRE2_UTF | PCRE2_LITERAL | PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(subject_of(pattern), pattern.size(), options, &error, &offset, context.get());
    if (code == nullptr)
        return fail(fmt::format("{}（{} バイト目）", pcre2_message(error), offset));
    auto owned = std::make_unique<Code>();
    owned->code = code;
    // A failed JIT compilation is not an error. pcre2_match then interprets the pattern, and the
    // flag merely saves the JIT stack.
    owned->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    return Regex(std::move(owned));
}

Regex::Regex(std::unique_ptr<Code> code)
    : m_code(std::move(code))
{
}

// Defined here because `Code` is incomplete in the header, and unique_ptr needs the full type to
// destroy it. A moved-from Regex has no code and must not be used for matching.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::uint32_t Regex::replace_all(std::string_view text, Replacer const& replace, std::string_view fallback,
    std::string& out) const
{
    MatchScratch scratch(m_code->code, m_code->jit);
    out.clear();
    out.reserve(text.size());
    std::uint32_t count = 0;
    // `copied` marks how far the text has been written out and `from` where the next search
    // begins. They drift apart when a match is refused: its text stays pending and is written with
    // the next piece.
    std::size_t copied = 0;
    std::size_t from = 0;
    // Writes the pending text up to `at`, then the fallback. Setting `copied` to the end keeps the
    // final append from bringing the dropped rest back.
    auto drop_rest = [&](std::size_t at) {
        out.append(text.substr(copied, at - copied));
        out.append(fallback);
        copied = text.size();
        ++count;
    };
    if (!scratch.ready()) {
        drop_rest(0);
        return count;
    }
    while (from <= text.size()) {
        // Skipping the UTF-8 check saves rescanning the text for each match, but makes valid input
        // a strict precondition.
        int rc = pcre2_match(m_code->code, subject_of(text), text.size(), from, PCRE2_NO_UTF_CHECK, scratch.data(),
            scratch.context());
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0) {
            drop_rest(from);
            break;
        }
        auto const* offsets = pcre2_get_ovector_pointer(scratch.data());
        std::size_t const pairs = pcre2_get_ovector_count(scratch.data());
        // The offsets point into the scratch data, which the next match overwrites, so a replacer
        // must not keep `groups`.
        RegexGroups groups(text, offsets, pairs);
        if (auto replacement = replace(groups)) {
            out.append(text.substr(copied, groups.start() - copied));
            out.append(*replacement);
            copied = groups.end();
            if (count < UINT32_MAX)
                ++count;
        }
        if (groups.end() > groups.start()) {
            from = groups.end();
            continue;
        }
        // An empty match: step over one character so the pass always moves on.
        from = groups.end() + 1;
        // Skips continuation bytes so that the next search starts on a character. After an empty
        // match before a two-byte "é", `from` goes from 0 to 1 and then to 2.
        while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
            ++from;
    }
    if (copied < text.size())
        out.append(text.substr(copied));
    return count;
}

std::vector<std::pair<std::size_t, std::size_t>> Regex::find_all(std::string_view text) const
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::string unchanged;
    (void)replace_all(
        text,
        [&](RegexGroups const& m) -> std::optional<std::string> {
            // Refusing each match leaves the text as it is, so the pass serves only to collect
            // offsets. If the matcher fails, the matches found so far are returned.
            found.emplace_back(m.start(), m.end());
            return std::nullopt;
        },
        "", unchanged);
    return found;
}

std::optional<std::pair<std::size_t, std::size_t>> Regex::find(std::string_view text, std::size_t from) const
{
    MatchScratch scratch(m_code->code, m_code->jit);
    if (!scratch.ready() || from > text.size())
        return std::nullopt;
    int rc = pcre2_match(m_code->code, subject_of(text), text.size(), from, PCRE2_NO_UTF_CHECK, scratch.data(),
        scratch.context());
    if (rc < 0)
        return std::nullopt;
    auto const* offsets = pcre2_get_ovector_pointer(scratch.data());
    // The two offsets are copied into the pair before `scratch`, which owns the array, is
    // destroyed.
    return std::pair { offsets[0], offsets[1] };
}

}
