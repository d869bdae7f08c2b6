// The C runtime hands a domain or range error of its maths functions to _matherr, which a
// program may replace. The start-up library's own version formats a message for the standard
// error stream, which the windowed programs do not have. This one lets the runtime handle the
// error as it does without a handler (errno and the function's result).
#include <math.h>

extern "C" int _matherr(struct _exception*) { return 0; }
