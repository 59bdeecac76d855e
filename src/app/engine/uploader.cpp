// SPDX-License-Identifier: MIT
#include "app/engine/uploader.h"

namespace velmarin {

// Both carry refusals count, whatever the reason; the other five outcomes, refusals such as
// `TrialLimit` included, give false.
bool is_carry_rejected(PostOutcome outcome)
{
    return outcome == PostOutcome::CarryRejectedNotAllowed || outcome == PostOutcome::CarryRejectedExpired;
}

PostOutcome post_outcome_of(PostRejection const& rejection)
{
    switch (rejection.kind) {
    case PostRejection::Kind::Posted:
        return PostOutcome::Posted;
    case PostRejection::Kind::TrialLimit:
        return PostOutcome::TrialLimit;
    case PostRejection::Kind::AlreadyPosted:
        return PostOutcome::AlreadyPosted;
    case PostRejection::Kind::NotStarted:
        return PostOutcome::NotStarted;
    case PostRejection::Kind::Closed:
        return PostOutcome::Closed;
    case PostRejection::Kind::CarryRejected:
        // The two-level answer, a kind plus a carry reason, folds into one outcome here: `Expired`
        // becomes `CarryRejectedExpired` (1), and every other reason becomes
        // `CarryRejectedNotAllowed` (0).
        return rejection.carry == CarryRejection::Expired ? PostOutcome::CarryRejectedExpired : PostOutcome::CarryRejectedNotAllowed;
    }
    // Reached only when `kind` holds a value outside the cases above.
    return PostOutcome::Posted;
}

// The words are spelled out by hand, so a new outcome needs its own case here; without one it
// would read as "Posted".
std::string post_outcome_text(PostOutcome outcome)
{
    switch (outcome) {
    case PostOutcome::CarryRejectedNotAllowed:
        return "CarryRejected(NotAllowed)";
    case PostOutcome::CarryRejectedExpired:
        return "CarryRejected(Expired)";
    case PostOutcome::Posted:
        return "Posted";
    case PostOutcome::TrialLimit:
        return "TrialLimit";
    case PostOutcome::AlreadyPosted:
        return "AlreadyPosted";
    case PostOutcome::NotStarted:
        return "NotStarted";
    case PostOutcome::Closed:
        return "Closed";
    }
    return "Posted";
}

}
