// SPDX-License-Identifier: MIT
#include "core/encoder/encoder_verdict.h"

#include "core/clock.h"
#include "core/diag.h"
#include "core/json_strict.h"
#include "core/json_writer.h"
#include "platform/fs.h"

#include <fmt/format.h>

namespace velmarin {

namespace {

// The mutex is not recursive, so code that holds a VerdictGuard must not call anything that locks
// again, such as note_gpu_finished or load_encoder_verdict.
std::mutex& store_lock()
{
    static std::mutex lock;
    return lock;
}

// Hands out the store without locking; lock_encoder_verdict pairs this reference with the held
// mutex.
std::optional<VerdictStore>& store_slot()
{
    static std::optional<VerdictStore> store;
    return store;
}

// These words are the file format: verdict_from_word must accept each of them exactly, or a saved
// file fails to parse at the next load.
char const* verdict_word(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Unknown:
        return "unknown";
    case Verdict::HwOk:
        return "hw_ok";
    case Verdict::HwHangs:
        return "hw_hangs";
    }
    return "unknown";
}

std::optional<Verdict> verdict_from_word(std::string const& word)
{
    if (word == "unknown")
        return Verdict::Unknown;
    if (word == "hw_ok")
        return Verdict::HwOk;
    if (word == "hw_hangs")
        return Verdict::HwHangs;
    return std::nullopt;
}

Result<Verdict> read_verdict_value(JsonValue const& value)
{
    // Stays empty for a wrong type as well as an unlisted word, so both end in the one error
    // below. "hw_ok" and {"hw_ok": null} both give HwOk, while "HW_OK" and {"hw_ok": 1} fail.
    std::optional<Verdict> verdict;
    if (value.kind() == JsonKind::String) {
        verdict = verdict_from_word(value.text());
    } else if (value.kind() == JsonKind::Object && value.members().size() == 1 && value.members()[0].value.is_null()) {
        // The word may also come as the only key of an object with a null value.
        verdict = verdict_from_word(value.members()[0].name);
    }
    if (!verdict)
        return fail(Error::json("verdict が読めません"));
    return *verdict;
}

Result<std::optional<std::uint64_t>> read_optional_u64(JsonValue const& value, char const* key)
{
    std::optional<std::uint64_t> number;
    if (!read_json(value, number))
        return fail(Error::json(fmt::format("{} が数ではありません", key)));
    return number;
}

void note_verdict(std::string_view gpu_name, Verdict verdict, std::optional<std::uint64_t> waited_ms)
{
    // Held from the comparison to the save, so two clips ending together cannot mix their updates
    // or their writes of the file.
    auto guard = lock_encoder_verdict();
    auto& store = guard.store();
    // With nothing loaded the store gets no path: the verdict then holds for this process but is
    // not saved.
    if (!store)
        store = VerdictStore {};
    // Only the verdict is compared, so a repeated hang keeps its first time and wait: 12000 ms
    // after a stored 5000 ms changes nothing. Another adapter reads as Unknown here and goes on to
    // replace the record.
    if (verdict_for_gpu(store->record, gpu_name) == verdict)
        return;
    store->record = EncoderVerdict { std::string(gpu_name), verdict, unix_now_ms(), waited_ms };
    if (store->path)
        save_encoder_verdict(*store);
    diag_log(fmt::format("[enc] この PC の判定: {}", encoder_verdict_text(store->record)));
}

}

VerdictGuard lock_encoder_verdict()
{
    // The guard owns the lock, so it must be kept in a variable for as long as the reference from
    // store() is used.
    return VerdictGuard(std::unique_lock(store_lock()), store_slot());
}

Verdict verdict_for_gpu(EncoderVerdict const& record, std::string_view gpu_name)
{
    // A record without an adapter matches no name, not even an empty one.
    if (record.gpu && *record.gpu == gpu_name)
        return record.verdict;
    return Verdict::Unknown;
}

Result<EncoderVerdict> parse_encoder_verdict(std::string_view text)
{
    auto document = parse_json_strict(text);
    if (!document)
        return fail(Error::json("JSON として読めません"));
    // Checked before the loop, which would let the last of two equal keys win silently.
    if (json_has_repeated_names(*document))
        return fail(Error::json("同じキーが二度あります"));
    if (document->kind() != JsonKind::Object)
        return fail(Error::json("オブジェクトではありません"));

    // Keys the file lacks keep these defaults, so {} parses to Unknown with no adapter. An error
    // returns early and drops the fields read so far.
    EncoderVerdict record;
    for (auto const& member : document->members()) {
        std::string_view const key = member.name;
        JsonValue const& value = member.value;
        if (key == "gpu") {
            if (!read_json(value, record.gpu))
                return fail(Error::json("gpu が文字列ではありません"));
        } else if (key == "verdict") {
            record.verdict = TRY(read_verdict_value(value));
        } else if (key == "at_ms") {
            record.at_ms = TRY(read_optional_u64(value, "at_ms"));
        } else if (key == "waited_ms") {
            record.waited_ms = TRY(read_optional_u64(value, "waited_ms"));
        }
    }
    return record;
}

std::optional<std::string> encoder_verdict_json(EncoderVerdict const& record)
{
    JsonWriter out(JsonLayout::Indented);
    out.begin_object();
    out.key("gpu").optional_text(record.gpu);
    out.key("verdict").text(verdict_word(record.verdict));
    out.key("at_ms").optional_number(record.at_ms);
    out.key("waited_ms").optional_number(record.waited_ms);
    out.end_object();
    if (out.failed())
        return std::nullopt;
    return out.take();
}

std::string encoder_verdict_text(EncoderVerdict const& record)
{
    // A verdict without an adapter is described as unknown because verdict_for_gpu could not match
    // it either. Past the next test only HwHangs is left, and a missing wait prints as 0 ms.
    if (!record.gpu || record.verdict == Verdict::Unknown)
        return "まだ分かりません（次の録画で GPU と CPU の両方で書きます）";
    if (record.verdict == Verdict::HwOk)
        return fmt::format("GPU で書けます（{}）", *record.gpu);
    return fmt::format("GPU のエンコーダーが終わらない PC なので CPU で書きます（{}・待った {} ms）", *record.gpu,
        record.waited_ms.value_or(0));
}

void load_encoder_verdict(std::filesystem::path const& data_dir)
{
    auto path = data_dir / "encoder.json";
    EncoderVerdict record;
    if (auto text = platform::read_file(path)) {
        if (auto parsed = parse_encoder_verdict(*text))
            record = *parsed;
    }
    {
        auto guard = lock_encoder_verdict();
        // The path is stored even when nothing could be read, so the next new verdict can create
        // the file. Whatever the store held before is overwritten.
        guard.store() = VerdictStore { path, record };
    }
    diag_log(fmt::format("[boot] 録画の書き出し: {}", encoder_verdict_text(record)));
}

void note_gpu_finished(std::string_view gpu_name)
{
    note_verdict(gpu_name, Verdict::HwOk, std::nullopt);
}

void note_gpu_hang(std::string_view gpu_name, std::uint64_t waited_ms)
{
    note_verdict(gpu_name, Verdict::HwHangs, waited_ms);
}

void save_encoder_verdict(VerdictStore const& store)
{
    if (!store.path)
        return;
    auto text = encoder_verdict_json(store.record);
    // Returning here leaves an earlier file as it was; the record in memory still counts for this
    // process.
    if (!text)
        return;
    if (!platform::write_file_atomic(*store.path, *text, 0600, "json.tmp"))
        diag_log(fmt::format("[enc] 判定を保存できませんでした: {}", store.path->string()));
}

namespace testing_hooks {
void reset_encoder_verdict()
{
    auto guard = lock_encoder_verdict();
    // The path goes too, so later verdicts are not saved until the next load.
    guard.store().reset();
}
}

}
