// SPDX-License-Identifier: MIT
// Short sounds played from memory through the desktop's sound server.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <memory>
#include <span>

namespace velmarin::platform {

/// A playback the sound server accepted; the samples follow with `play_to_end`.
class SoundPlayback {
public:
    virtual ~SoundPlayback() = default;
    /// Writes the samples and waits until the server has played them (blocking, at most
    /// the sound's length plus the server's latency). A failure ends the sound early.
    virtual Result<void> play_to_end() = 0;
};

/// Opens a playback for `wav`, a RIFF/WAVE image of 16-bit PCM (mono or stereo), on the
/// sound server. Fails when the image is not such a WAV or when no sound server accepts
/// the stream. `wav` must stay alive until `play_to_end` returned.
Result<std::unique_ptr<SoundPlayback>> open_wav_playback(std::span<std::uint8_t const> wav);

}
