// SPDX-License-Identifier: MIT
// WAV images played through PulseAudio's simple API (also served by PipeWire's Pulse
// server).
#include "platform/sound.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstring>
#include <string>

// Turns a WAV image held in memory into a playback object that sends its samples to a PulseAudio
// stream. open_wav_playback has parse_wav check the header and locate the samples, opens a stream
// with the rate and channel count found there, and hands both to PulsePlayback. The samples are
// not copied: they stay a view into the caller's bytes, which must outlive the playback object.
// Failures come back as a Result, with PulseAudio's own error text added where its calls failed.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

std::uint32_t read_le_u32(std::span<std::uint8_t const> b, std::size_t at)
{
    // Widening before the shift matters: a plain byte promotes to int, and shifting it by 24 could
    // reach the sign bit. The bytes 44 AC 00 00 (hex) give 0xAC44, which is 44100. The caller
    // makes sure that at + 3 is in range.
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t read_le_u16(std::span<std::uint8_t const> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bool tag_at(std::span<std::uint8_t const> b, std::size_t at, char const (&tag)[5])
{
    // The array's fifth character is the terminating zero, so just the four letters are compared.
    return std::memcmp(b.data() + at, tag, 4) == 0;
}

struct Pcm {
    std::uint32_t rate { 0 };
    std::uint8_t channels { 0 };
    std::span<std::uint8_t const> samples;
};

// Walks the chunks of a RIFF/WAVE image for "fmt " (16-bit PCM) and "data".
Result<Pcm> parse_wav(std::span<std::uint8_t const> wav)
{
    // The length test stands first so that neither tag is read past the end. The bounds come from
    // the span, not from the size field at offset 4.
    if (wav.size() < 12 || !tag_at(wav, 0, "RIFF") || !tag_at(wav, 8, "WAVE"))
        return fail("WAV ではありません");
    Pcm pcm;
    bool have_format = false;
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        std::uint32_t const size = read_le_u32(wav, at + 4);
        std::size_t const body = at + 8;
        // Written as a subtraction because body + size could wrap with a 32-bit size_t; the loop
        // condition guarantees that body is within the image.
        if (size > wav.size() - body)
            return fail("WAV のチャンクが途中で切れています");
        if (tag_at(wav, at, "fmt ")) {
            // The size test comes first: the fields read below reach up to body + 15. Format code
            // 1 is plain PCM, and offset 14 holds the bits per sample.
            if (size < 16 || read_le_u16(wav, body) != 1 || read_le_u16(wav, body + 14) != 16)
                return fail("16 ビット PCM の WAV ではありません");
            std::uint16_t const channels = read_le_u16(wav, body + 2);
            if (channels < 1 || channels > 2)
                return fail("WAV のチャンネル数に対応していません");
            pcm.channels = static_cast<std::uint8_t>(channels);
            pcm.rate = read_le_u32(wav, body + 4);
            if (pcm.rate == 0)
                return fail("WAV のサンプル レートが 0 です");
            have_format = true;
        } else if (tag_at(wav, at, "data")) {
            // Samples ahead of the format are refused, since rate and channels would still be
            // zero.
            if (!have_format)
                return fail("WAV の fmt チャンクがありません");
            pcm.samples = wav.subspan(body, size);
            return pcm;
        }
        // RIFF pads chunks to an even length without counting the pad byte: a body at 20 with size
        // 5 puts the next header at 26.
        at = body + size + (size & 1);
    }
    return fail("WAV の data チャンクがありません");
}

struct SimpleFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};

class PulsePlayback final : public SoundPlayback {
public:
    PulsePlayback(std::unique_ptr<pa_simple, SimpleFree> stream, std::span<std::uint8_t const> samples)
        : m_stream(std::move(stream))
        , m_samples(samples)
    {
    }

    Result<void> play_to_end() override
    {
        int error = 0;
        // The simple API blocks here until the server has taken the bytes, which is before they
        // have been heard; the drain below waits for the rest, and freeing the stream without it
        // could cut off the end.
        if (pa_simple_write(m_stream.get(), m_samples.data(), m_samples.size(), &error) < 0)
            return fail(std::string("PulseAudio に書けません: ") + pa_strerror(error));
        if (pa_simple_drain(m_stream.get(), &error) < 0)
            return fail(std::string("PulseAudio で鳴らし終えられません: ") + pa_strerror(error));
        return {};
    }

private:
    std::unique_ptr<pa_simple, SimpleFree> m_stream;
    std::span<std::uint8_t const> m_samples;
};

}

Result<std::unique_ptr<SoundPlayback>> open_wav_playback(std::span<std::uint8_t const> wav)
{
    auto pcm = TRY(parse_wav(wav));
    pa_sample_spec format {};
    format.format = PA_SAMPLE_S16LE;
    format.rate = pcm.rate;
    format.channels = pcm.channels;
    int error = 0;
    // The null arguments choose the default server, device, channel map and buffering.
    pa_simple* stream = pa_simple_new(nullptr, "Velmarin", PA_STREAM_PLAYBACK, nullptr, "cue", &format, nullptr, nullptr, &error);
    if (!stream)
        return fail(std::string("サウンド サーバーにつながりません: ") + pa_strerror(error));
    return std::unique_ptr<SoundPlayback>(std::make_unique<PulsePlayback>(std::unique_ptr<pa_simple, SimpleFree>(stream), pcm.samples));
}

}
