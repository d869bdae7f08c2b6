// Linked into the Windows programs. Where they are optimised at link time GCC gives
// every function that only cleans up on the way out (no catch) the C language's personality
// routine, and that routine brings the unwinder's C glue with it. The C++ routine reads such a
// function's table alike: cleanups are all it holds. So the one routine serves both names.
#include <unwind.h>

extern "C" _Unwind_Reason_Code __gxx_personality_v0(int version, _Unwind_Action actions,
                                                    _Unwind_Exception_Class exceptionClass,
                                                    _Unwind_Exception* exception, _Unwind_Context* context);

extern "C" _Unwind_Reason_Code __gcc_personality_v0(int version, _Unwind_Action actions,
                                                    _Unwind_Exception_Class exceptionClass,
                                                    _Unwind_Exception* exception, _Unwind_Context* context) {
  return __gxx_personality_v0(version, actions, exceptionClass, exception, context);
}
