#include "common/run_state.h"

namespace sx {

TRunState::TRunState() = default;
TRunState::~TRunState() = default;

namespace {
// What code reads before a program made its run current, and what a test reads that made none.
TRunState initialRun;
}  // namespace

TRunState* detail::currentRun = &initialRun;

}  // namespace sx
