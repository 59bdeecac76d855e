// SPDX-License-Identifier: MIT
// The program's five short synthesised sounds: a tick, a rising and a falling pair of
// tones, and a soft chime in two loudnesses, made in memory as WAV data.
#pragma once

#include "core/tasks.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmarin {

enum class SoundCue : std::uint8_t {
    Tick = 0,
    Start = 1,
    End = 2,
    Notify = 3,
    NotifySoft = 4,
};

/// "Tick", "Start", "End", "Notify" or "NotifySoft".
std::string_view sound_cue_name(SoundCue cue);

/// One tone: a frequency and a length.
struct Tone {
    float frequency_hz { 0 };
    std::uint32_t duration_ms { 0 };
};

/// The tones one after the other, each faded in and out, as a mono 16-bit 22,050 Hz WAV
/// image (44 bytes of header, then the samples). Computed in 32-bit floats.
std::vector<std::uint8_t> synthesize_tones(std::span<Tone const> tones, float volume);

/// The WAV image of `cue`, made on first use and kept for the life of the process.
/// Safe to call from several threads.
std::span<std::uint8_t const> sound_cue_wav(SoundCue cue);

/// Starts playing `cue` and returns without waiting for the sound: the samples are played
/// by a job on `tasks` (a sound lasts well under a second). Logs "[sound] {cue} ok" when
/// the sound server accepted it and "[sound] {cue} 鳴らせませんでした" when not (the
/// reason once per process). Callers check the `sound` setting first.
void play_sound_cue(Tasks& tasks, SoundCue cue);

}
