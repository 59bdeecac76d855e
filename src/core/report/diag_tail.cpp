// SPDX-License-Identifier: MIT
#include "core/report/diag_tail.h"

#include "base/utf8.h"
#include "core/diag.h"
#include "core/diag_internal.h"
#include "platform/shared_read.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace velmarin {

namespace {

struct Piece {
    std::string bytes;
    bool whole { false };
};

// The last `budget` bytes of one file from a line start, or the whole file when it fits.
// Nothing when the file cannot be opened or read. Nothing here may log: the caller holds
// the log's lock.
std::optional<Piece> read_piece(std::filesystem::path const& path, std::size_t budget)
{
    auto file = platform::SharedReadFile::open(path);
    if (!file)
        return std::nullopt;
    auto size = file->size();
    if (!size)
        return std::nullopt;
    bool const whole = *size <= budget;
    std::uint64_t const start = whole ? 0 : *size - budget - 1;
    std::string bytes(static_cast<std::size_t>(*size - start), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto n = file->read_at(start + filled, std::span<char>(bytes.data() + filled, bytes.size() - filled));
        if (!n)
            return std::nullopt;
        if (*n == 0)
            break;
        filled += *n;
    }
    bytes.resize(filled);
    if (!whole) {
        std::size_t const lf = bytes.find('\n');
        bytes.erase(0, lf == std::string::npos ? bytes.size() : lf + 1);
    }
    return Piece { std::move(bytes), whole };
}

}

std::string diag_log_tail_of(std::filesystem::path const& path, std::size_t budget)
{
    std::vector<std::string> pieces;
    for (unsigned generation = 0; generation < 3 && budget > 0; ++generation) {
        auto piece = read_piece(numbered_log_path(path, generation), budget);
        if (!piece)
            continue;
        budget -= std::min(budget, piece->bytes.size());
        pieces.push_back(std::move(piece->bytes));
        if (!piece->whole)
            break;
    }
    std::string joined;
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
        joined += *piece;
    return utf8::decode_lossy(joined);
}

std::string read_diag_log_tail()
{
    auto& state = diag_detail::diag_log_state();
    std::lock_guard guard(state.lock);
    if (!state.path)
        return {};
    return diag_log_tail_of(*state.path, diag_tail_budget_bytes);
}

}
