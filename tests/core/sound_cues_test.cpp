// SPDX-License-Identifier: MIT
#include "core/sound_cues.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmarin {
namespace {

// WAV numbers are little-endian. Each byte is widened to unsigned first, since shifting a promoted
// int by 24 could reach its sign bit.
std::uint32_t u32_at(std::span<std::uint8_t const> b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t u16_at(std::span<std::uint8_t const> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// `index` counts samples, not bytes: the 44-byte header comes first, then 2 bytes for each mono
// sample.
std::int16_t sample_at(std::span<std::uint8_t const> wav, std::size_t index)
{
    return static_cast<std::int16_t>(u16_at(wav, 44 + index * 2));
}
std::string tag_at(std::span<std::uint8_t const> b, std::size_t at)
{
    return std::string(reinterpret_cast<char const*>(b.data() + at), 4);
}

struct CueCase {
    SoundCue cue;
    char const* name;
    std::size_t bytes;
    // Sample counts of the tones, in order.
    std::vector<std::size_t> tone_samples;
};

TEST(SoundCues, EveryCueHasItsSizeHeaderAndSilentToneEdges)
{
    // The counts are the tone lengths at 22,050 samples a second, rounded down: 90 ms gives 1984.5
    // and so 1984. The file is then 44 + 2 × 1984 = 4012 bytes. Rounding is done per tone, so
    // Start has 1543 + 2425 samples.
    std::vector<CueCase> const cases {
        { SoundCue::Tick, "Tick", 4012, { 1984 } },
        { SoundCue::Start, "Start", 7980, { 1543, 2425 } },
        { SoundCue::End, "End", 8862, { 1543, 2866 } },
        { SoundCue::Notify, "Notify", 17684, { 3528, 5292 } },
        { SoundCue::NotifySoft, "NotifySoft", 17684, { 3528, 5292 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sound_cue_name(c.cue), c.name);
        auto wav = sound_cue_wav(c.cue);
        ASSERT_EQ(wav.size(), c.bytes);
        std::uint32_t const data = static_cast<std::uint32_t>(c.bytes - 44);
        EXPECT_EQ(tag_at(wav, 0), "RIFF");
        // The RIFF size leaves out the tag and the size field itself, 8 bytes of the 44-byte
        // header.
        EXPECT_EQ(u32_at(wav, 4), data + 36);
        EXPECT_EQ(tag_at(wav, 8), "WAVE");
        EXPECT_EQ(tag_at(wav, 12), "fmt ");
        EXPECT_EQ(u32_at(wav, 16), 16u);
        EXPECT_EQ(u16_at(wav, 20), 1u);
        EXPECT_EQ(u16_at(wav, 22), 1u);
        EXPECT_EQ(u32_at(wav, 24), 22050u);
        // Bytes a second: 22,050 samples of 2 bytes on one channel.
        EXPECT_EQ(u32_at(wav, 28), 44100u);
        EXPECT_EQ(u16_at(wav, 32), 2u);
        EXPECT_EQ(u16_at(wav, 34), 16u);
        EXPECT_EQ(tag_at(wav, 36), "data");
        EXPECT_EQ(u32_at(wav, 40), data);
        std::size_t start = 0;
        for (auto n : c.tone_samples) {
            // Each tone begins and ends at zero, so neither the start of a cue nor the join
            // between two tones makes a click.
            EXPECT_EQ(sample_at(wav, start), 0) << "first sample of the tone at " << start;
            EXPECT_EQ(sample_at(wav, start + n - 1), 0) << "last sample of the tone at " << start;
            EXPECT_NE(sample_at(wav, start + n / 2), 0);
            start += n;
        }
        // Made once: the same bytes every time.
        EXPECT_EQ(sound_cue_wav(c.cue).data(), wav.data());
    }
}

TEST(SoundCues, EveryCueIsItsTonesAtItsVolume)
{
    struct Case {
        SoundCue cue;
        std::vector<Tone> tones;
        float volume;
    };
    std::vector<Case> const cases {
        { SoundCue::Tick, { { 880.0f, 90 } }, 0.3f },
        { SoundCue::Start, { { 988.0f, 70 }, { 1319.0f, 110 } }, 0.3f },
        { SoundCue::End, { { 1319.0f, 70 }, { 784.0f, 130 } }, 0.3f },
        { SoundCue::Notify, { { 660.0f, 160 }, { 990.0f, 240 } }, 0.06f },
        { SoundCue::NotifySoft, { { 660.0f, 160 }, { 990.0f, 240 } }, 0.035f },
    };
    // The sizes checked above would not notice a wrong pitch or volume. Here the whole file is
    // compared with one synthesized from the tones listed.
    for (auto const& c : cases) {
        auto const made = sound_cue_wav(c.cue);
        auto const expected = synthesize_tones(c.tones, c.volume);
        EXPECT_TRUE(std::ranges::equal(made, expected)) << sound_cue_name(c.cue);
    }
}

TEST(SoundCues, TheSoftChimeIsTheSameChimeQuieter)
{
    auto loud = sound_cue_wav(SoundCue::Notify);
    auto soft = sound_cue_wav(SoundCue::NotifySoft);
    ASSERT_EQ(loud.size(), soft.size());
    int loud_peak = 0;
    int soft_peak = 0;
    for (std::size_t i = 0; i < (loud.size() - 44) / 2; ++i) {
        // Widened to int first, so that the absolute value of -32768 can be represented.
        loud_peak = std::max(loud_peak, std::abs(int(sample_at(loud, i))));
        soft_peak = std::max(soft_peak, std::abs(int(sample_at(soft, i))));
    }
    // 0.06 and 0.035 of full scale.
    EXPECT_NEAR(loud_peak, 0.06 * 32767, 5);
    EXPECT_NEAR(soft_peak, 0.035 * 32767, 5);
}

TEST(SoundCues, ToneSamplesFollowTheFadedSine)
{
    // One 1000 ms tone at 0.5: 22050 samples, a fade of 3675 samples at each end.
    Tone const tone { 441.0f, 1000 };
    auto wav = synthesize_tones(std::span(&tone, 1), 0.5f);
    ASSERT_EQ(wav.size(), 44u + 22050 * 2);
    // The product of the frequency and 2π is kept in float on purpose: the comparison below is
    // exact, and double arithmetic could round some samples differently.
    float const step = 441.0f * 6.2831855f;
    // The second sample, the last one of the fade in, the first at full strength, one in the
    // middle and the very last.
    for (std::size_t j : { std::size_t { 1 }, std::size_t { 3674 }, std::size_t { 3675 }, std::size_t { 11000 }, std::size_t { 22049 } }) {
        // The distance to the nearer end, so one formula serves both fades. For j = 22049 it is 0
        // and the sample is silent; for j = 3674 the factor is 3674 / 3675.
        std::size_t const m = std::min(j, 22049 - j);
        float const e = m < 3675 ? static_cast<float>(m) / 3675.0f : 1.0f;
        auto const expected = static_cast<std::int16_t>(std::sin(static_cast<float>(j) * step / 22050.0f) * 0.5f * e * 32767.0f);
        EXPECT_EQ(sample_at(wav, j), expected) << j;
    }
}

TEST(SoundCues, WithoutASoundServerTheRefusalIsLoggedAndTheReasonOnce)
{
    // The address leads nowhere and has to be set before the first cue is played, so that the
    // attempt to connect fails.
    testing::set_env("PULSE_SERVER", "unix:/nonexistent/velmarin-pulse");
    testing::LogCapture log;
    ManualTasks tasks;
    play_sound_cue(tasks, SoundCue::Notify);
    play_sound_cue(tasks, SoundCue::NotifySoft);
    // A refused cue must not queue a task: the failure is known before any playing is handed over.
    EXPECT_TRUE(tasks.pending_names().empty()) << "nothing to play";
    auto lines = log.lines();
    EXPECT_EQ(log.count("[sound] Notify 鳴らせませんでした"), 1u);
    EXPECT_EQ(log.count("[sound] NotifySoft 鳴らせませんでした"), 1u);
    // Two cues were refused and each has its own line, but the reason they share is logged once.
    EXPECT_EQ(log.count("[sound] 音を出せません"), 1u);
    EXPECT_EQ(log.count(" ok"), 0u);
}

}
}
