// SPDX-License-Identifier: MIT
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

// Fills a buffer from the kernel's random generator, continuing after short or interrupted calls;
// an empty buffer succeeds without a call.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

Result<void> fill_random(std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        auto n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            // A signal is no failure: the same remaining range is requested again.
            if (errno == EINTR)
                continue;
            return fail(Error::from_errno(errno, "getrandom"));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}
