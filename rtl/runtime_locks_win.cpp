// The C++ runtime guards its emergency pool for exceptions (used when memory runs out) with the
// thread library's mutex. The compiler's library keeps that mutex's functions in one object with
// its thread keys, which bring the C runtime's thread-exit destructors along, unused by us. These
// are the same four functions, as the library writes them (a counter and a semaphore), declared
// by its own header.
#include <windows.h>

#include <bits/gthr.h>

extern "C" {

void __gthr_win32_mutex_init_function(__gthread_mutex_t* mutex) {
  mutex->counter = -1;
  mutex->sema = ::CreateSemaphoreW(nullptr, 0, 65535, nullptr);
}

int __gthr_win32_mutex_lock(__gthread_mutex_t* mutex) {
  if (::InterlockedIncrement(&mutex->counter) == 0 || ::WaitForSingleObject(mutex->sema, INFINITE) == WAIT_OBJECT_0)
    return 0;
  ::InterlockedDecrement(&mutex->counter);  // the wait failed: undo the claim
  return 1;
}

int __gthr_win32_mutex_unlock(__gthread_mutex_t* mutex) {
  if (::InterlockedDecrement(&mutex->counter) >= 0) return ::ReleaseSemaphore(mutex->sema, 1, nullptr) ? 0 : 1;
  return 0;
}

void __gthr_win32_mutex_destroy(__gthread_mutex_t* mutex) { ::CloseHandle(mutex->sema); }
}
