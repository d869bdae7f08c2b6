#include "common/run_state.h"

namespace sx {

namespace {
// What code reads before a program made its run current, and what a test reads that made none.
TRunState initialRun;
}  // namespace

TRunState* detail::currentRun = &initialRun;

}  // namespace sx
