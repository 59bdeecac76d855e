// SPDX-License-Identifier: MIT
#include "app/vr/thread/vr_pacing.h"

namespace velmarin {

// Pointing counts as both busy and lively, so alone it gives 90, or 45 under strain. A moving
// wrist overlay that is not active gives 30. Strain lowers only the 90 case.
int vr_tick_rate(VrPaceInputs const& inputs)
{
    bool const busy = inputs.pointing || inputs.panel_busy || inputs.wrist_moving;
    bool const lively = inputs.pointing || inputs.panel_shown || inputs.wrist_active;
    if (busy && lively)
        return inputs.strained ? 45 : 90;
    if (busy)
        return 30;
    return lively ? 45 : 30;
}

VrPacer::VrPacer(std::function<std::int64_t()> now_us, std::function<void(std::int64_t)> wait_us)
    : m_now_us(std::move(now_us))
    , m_wait_us(std::move(wait_us))
{
}

void VrPacer::pace(int rate)
{
    // `rate` must not be 0. At 90 the period is 11,111 microseconds: a target of 100,000 moves to
    // 111,111, so at 105,000 the wait is 6,111, while at 115,000 the target becomes 115,000
    // without a wait.
    std::int64_t const period = 1'000'000 / rate;
    std::int64_t const now = m_now_us();
    if (!m_ticked) {
        m_ticked = true;
        m_target_us = now;
        return;
    }
    m_target_us += period;
    if (m_target_us <= now) {
        m_target_us = now;
        return;
    }
    m_wait_us(m_target_us - now);
}

}
