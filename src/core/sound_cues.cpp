// SPDX-License-Identifier: MIT
#include "core/sound_cues.h"

#include "base/gcc_warnings.h"
#include "core/diag.h"
#include "platform/sound.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

namespace velmarin {

namespace {

// Turns a cue into sound: a recipe picks a run of neighbouring tones and a volume, the tones
// become sine samples, and the samples are packed behind a WAV header. Each finished image is kept
// in a static array, so the playback job can go on after the caller has returned. A failure to
// open playback is logged and not passed to the caller.
constexpr std::uint32_t sample_rate = 22050;

// Recipes address this table by position and count, so reordering entries changes the cues: Start
// takes entries 5 and 6, while both Notify cues share 3 and 4.
constexpr std::array<Tone, 7> tone_table { {
    { 880.0f, 90 },
    { 1319.0f, 70 },
    { 784.0f, 130 },
    { 660.0f, 160 },
    { 990.0f, 240 },
    { 988.0f, 70 },
    { 1319.0f, 110 },
} };

struct CueRecipe {
    std::size_t first_tone;
    std::size_t tone_count;
    float volume;
};

CueRecipe recipe(SoundCue cue)
{
    switch (cue) {
    case SoundCue::Tick:
        return { 0, 1, 0.3f };
    case SoundCue::Start:
        return { 5, 2, 0.3f };
    case SoundCue::End:
        return { 1, 2, 0.3f };
    case SoundCue::Notify:
        return { 3, 2, 0.06f };
    case SoundCue::NotifySoft:
        return { 3, 2, 0.035f };
    }
    return { 0, 1, 0.3f };
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xff));
}

void put_tag(std::vector<std::uint8_t>& out, char const (&tag)[5])
{
    // GCC 12 at -O3 follows the vector's reallocating insert into a branch it takes to
    // have no room, and warns of a write past it; the insert reallocates before it writes.
    VELMARIN_GCC_WARNING_OFF("-Wstringop-overflow")
    out.insert(out.end(), tag, tag + 4);
    VELMARIN_GCC_WARNING_ON
}

}

std::string_view sound_cue_name(SoundCue cue)
{
    switch (cue) {
    case SoundCue::Tick:
        return "Tick";
    case SoundCue::Start:
        return "Start";
    case SoundCue::End:
        return "End";
    case SoundCue::Notify:
        return "Notify";
    case SoundCue::NotifySoft:
        return "NotifySoft";
    }
    return "?";
}

std::vector<std::uint8_t> synthesize_tones(std::span<Tone const> tones, float volume)
{
    std::vector<std::int16_t> samples;
    for (auto const& tone : tones) {
        // The product is kept undivided so that both lengths round down from the exact value: 90
        // ms gives 1,984,500, hence 1,984 samples and a fade of 330, about a sixth of the tone at
        // each end.
        std::uint64_t const c = std::uint64_t { tone.duration_ms } * sample_rate;
        std::uint64_t const n = c / 1000;
        std::uint64_t const fade = std::max<std::uint64_t>(c / 6000, 1);
        float const step = tone.frequency_hz * 6.2831855f;
        for (std::uint64_t j = 0; j < n; ++j) {
            // The distance to the nearer end of the tone, so the volume rises from 0 and falls
            // back to 0, and neighbouring tones join without a click.
            std::uint64_t const m = std::min(j, n - 1 - j);
            float const envelope = m < fade ? static_cast<float>(m) / static_cast<float>(fade) : 1.0f;
            float const value = std::sin(static_cast<float>(j) * step / static_cast<float>(sample_rate)) * volume * envelope * 32767.0f;
            // A volume above 1 can leave the 16-bit range, and converting such a float is
            // undefined, so it is clamped first.
            samples.push_back(static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f)));
        }
    }
    auto const data_size = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> wav;
    wav.reserve(44 + data_size);
    put_tag(wav, "RIFF");
    // The RIFF size leaves out the first 8 bytes: one 90 ms tone has 3,968 data bytes, so 4,004
    // here and 4,012 in all.
    put_u32(wav, data_size + 36);
    put_tag(wav, "WAVE");
    put_tag(wav, "fmt ");
    put_u32(wav, 16);
    put_u16(wav, 1);
    put_u16(wav, 1);
    put_u32(wav, sample_rate);
    put_u32(wav, sample_rate * 2);
    put_u16(wav, 2);
    put_u16(wav, 16);
    put_tag(wav, "data");
    put_u32(wav, data_size);
    for (auto s : samples)
        put_u16(wav, static_cast<std::uint16_t>(s));
    return wav;
}

std::span<std::uint8_t const> sound_cue_wav(SoundCue cue)
{
    static std::array<std::once_flag, 5> made;
    static std::array<std::vector<std::uint8_t>, 5> images;
    auto const index = static_cast<std::size_t>(cue);
    // Concurrent first callers wait here until the image is finished; it is not changed
    // afterwards, which keeps returned spans valid. If synthesis throws, the flag stays unset and
    // the next call tries again.
    std::call_once(made.at(index), [&] {
        auto const r = recipe(cue);
        images[index] = synthesize_tones(std::span(tone_table).subspan(r.first_tone, r.tone_count), r.volume);
    });
    return images[index];
}

void play_sound_cue(Tasks& tasks, SoundCue cue)
{
    static std::atomic<bool> reason_logged { false };
    auto playback = platform::open_wav_playback(sound_cue_wav(cue));
    if (!playback) {
        diag_log(fmt::format("[sound] {} 鳴らせませんでした", sound_cue_name(cue)));
        // The exchange gives the old value, so of several threads failing at once just one logs
        // the reason.
        if (!reason_logged.exchange(true))
            diag_log(fmt::format("[sound] 音を出せません（このあとは理由を書きません）: {}", playback.error().full_text()));
        return;
    }
    diag_log(fmt::format("[sound] {} ok", sound_cue_name(cue)));
    // The image lives for the process, so the job may outlive the caller.
    tasks.spawn(fmt::format("sound-{}", sound_cue_name(cue)), [playback = std::shared_ptr<platform::SoundPlayback>(std::move(*playback))] {
        (void)playback->play_to_end();
    });
}

}
