// SPDX-License-Identifier: MIT
// This PC's memory of whether its hardware video encoder finishes a clip, per graphics
// adapter, kept in "encoder.json" in the roaming data folder.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin {

enum class Verdict : std::uint8_t {
    Unknown = 0,
    HwOk = 1,
    HwHangs = 2,
};

/// The stored verdict. The default is {no gpu, Unknown, no at_ms, no waited_ms}.
struct EncoderVerdict {
    std::optional<std::string> gpu; // adapter name the verdict was learnt on
    Verdict verdict { Verdict::Unknown };
    std::optional<std::uint64_t> at_ms;     // local Unix milliseconds when written
    std::optional<std::uint64_t> waited_ms; // with HwHangs: how long the encoder waited
    bool operator==(EncoderVerdict const&) const = default;
};

/// The process-wide store: the file's path once loaded, and the current record.
struct VerdictStore {
    std::optional<std::filesystem::path> path; // without a path nothing is saved
    EncoderVerdict record;
};

/// The held lock of the store. `store` is empty until `load_encoder_verdict` ran.
class VerdictGuard {
public:
    VerdictGuard(std::unique_lock<std::mutex> lock, std::optional<VerdictStore>& store)
        : m_lock(std::move(lock))
        , m_store(store)
    {
    }
    std::optional<VerdictStore>& store() { return m_store; }

private:
    std::unique_lock<std::mutex> m_lock;
    std::optional<VerdictStore>& m_store;
};

/// Takes the store's lock (one mutex for the process).
VerdictGuard lock_encoder_verdict();

/// The record's verdict when its `gpu` equals `gpu_name` byte for byte, else Unknown.
Verdict verdict_for_gpu(EncoderVerdict const& record, std::string_view gpu_name);

/// Reads "encoder.json" from `data_dir` into the store and logs
/// "[boot] 録画の書き出し: {text}". A missing or unreadable file silently gives the default.
void load_encoder_verdict(std::filesystem::path const& data_dir);

/// Records "hw_ok" for `gpu_name` unless it already holds; saves and logs the change.
void note_gpu_finished(std::string_view gpu_name);
/// Records "hw_hangs" with the waited milliseconds unless it already holds.
void note_gpu_hang(std::string_view gpu_name, std::uint64_t waited_ms);

/// The one-line Japanese description for the logs.
std::string encoder_verdict_text(EncoderVerdict const& record);

/// Reads the file's text: one JSON object with optional keys gpu, verdict, at_ms and
/// waited_ms (others skipped); a repeated key, a wrong type or an unknown verdict word
/// is an error.
Result<EncoderVerdict> parse_encoder_verdict(std::string_view text);

/// The file's text: two-space indented, keys gpu, verdict, at_ms, waited_ms in that
/// order, null for absent values, no line break at the end. Nothing when it cannot be
/// written (text that is not UTF-8).
std::optional<std::string> encoder_verdict_json(EncoderVerdict const& record);

/// Writes the store's record to its path through "encoder.json.tmp" and a rename; a
/// failure logs "[enc] 判定を保存できませんでした: {path}". The caller holds the lock.
void save_encoder_verdict(VerdictStore const& store);

namespace testing_hooks {
/// Empties the store.
void reset_encoder_verdict();
}

}
