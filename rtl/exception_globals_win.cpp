// The C++ runtime keeps each thread's exceptions in flight in a small record that it finds
// through the ABI's __cxa_get_globals. The library's own version reaches it through GCC's
// emulated thread-local storage, whose code and locks the programs would carry only for that.
// Here the system's fibre-local storage holds it instead: the record is made on a thread's
// first use and freed by the system when the thread ends.
#include <windows.h>

#include <exception>

namespace {

// The layout that the C++ runtime reads (caught exceptions, count of uncaught ones).
struct TExceptionGlobals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

volatile LONG globalsIndex = static_cast<LONG>(FLS_OUT_OF_INDEXES);

// From the system's local heap, which stays usable to the end: the system may free a record
// while the process ends, after the C runtime has shut down.
void WINAPI FreeGlobals(void* record) { ::LocalFree(record); }

DWORD GlobalsIndex() {
  const DWORD known = static_cast<DWORD>(globalsIndex);
  if (known != FLS_OUT_OF_INDEXES) return known;
  const DWORD made = ::FlsAlloc(&FreeGlobals);
  if (made == FLS_OUT_OF_INDEXES) std::terminate();
  const LONG before =
      ::InterlockedCompareExchange(&globalsIndex, static_cast<LONG>(made), static_cast<LONG>(FLS_OUT_OF_INDEXES));
  if (before == static_cast<LONG>(FLS_OUT_OF_INDEXES)) return made;
  ::FlsFree(made);  // another thread was first
  return static_cast<DWORD>(before);
}

}  // namespace

extern "C" TExceptionGlobals* __cxa_get_globals() {
  // A catch block may be about to report the system's last error: the look-up leaves it as it
  // was, as the library's own version does.
  const DWORD lastError = ::GetLastError();
  const DWORD index = GlobalsIndex();
  auto* globals = static_cast<TExceptionGlobals*>(::FlsGetValue(index));
  if (globals == nullptr) {
    // Without its record no exception can be thrown or caught on this thread.
    globals = static_cast<TExceptionGlobals*>(::LocalAlloc(LPTR, sizeof(TExceptionGlobals)));
    if (globals == nullptr || !::FlsSetValue(index, globals)) std::terminate();
  }
  ::SetLastError(lastError);
  return globals;
}

// The runtime's "fast" look-up may assume a record exists: it is the same look-up.
extern "C" TExceptionGlobals* __cxa_get_globals_fast() __attribute__((alias("__cxa_get_globals")));
