/* A C function that only cleans up on the way out: compiled with -fexceptions, GCC gives it the C
   language's personality routine, which the programs take from rtl/cleanup_personality_win.cpp. */
typedef void (*TCallback)(void);

static void Release(int** flag) { **flag = 1; }

void CallWithCleanup(TCallback callback, int* released) {
  int* guard __attribute__((cleanup(Release))) = released;
  (void)guard;
  callback();
}
