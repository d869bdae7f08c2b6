// Each thread's exceptions in flight are its own, and a thread that ends frees its record.
#include <windows.h>

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <malloc.h>

#include <exception>
#include <string>

#include "rtl/exception_memory_win.h"

#include "rtl/exceptions.h"
#include "rtl/win_handles.h"

namespace sx {
namespace {

struct TWorkerSeen {
  bool CaughtItsOwn = false;
  bool NothingInFlightAfter = false;
  int UncaughtWhileThrowing = -1;
};

// Throws and catches on its own thread, and looks at what the runtime says around it.
DWORD WINAPI ThrowAndCatch(void* parameter) {
  auto* seen = static_cast<TWorkerSeen*>(parameter);
  try {
    struct TWatch {
      TWorkerSeen* Seen;
      ~TWatch() { Seen->UncaughtWhileThrowing = std::uncaught_exceptions(); }
    } watch{seen};
    throw Exception("worker");
  } catch (const Exception& error) {
    seen->CaughtItsOwn = error.Message() == "worker";
  }
  seen->NothingInFlightAfter = !std::current_exception() && std::uncaught_exceptions() == 0;
  return 0;
}

void RunWorker(TWorkerSeen& seen) {
  THandle thread(::CreateThread(nullptr, 0, &ThrowAndCatch, &seen, 0, nullptr));
  ASSERT_TRUE(thread.Valid());
  ASSERT_EQ(::WaitForSingleObject(thread.Get(), 10000), WAIT_OBJECT_0);
}

TEST(ExceptionRecords, AThreadSeesOnlyItsOwnExceptions) {
  try {
    throw Exception("main");
  } catch (const Exception&) {
    TWorkerSeen seen;
    RunWorker(seen);
    EXPECT_TRUE(seen.CaughtItsOwn);
    EXPECT_EQ(seen.UncaughtWhileThrowing, 1);  // its own throw only, not the main thread's
    EXPECT_TRUE(seen.NothingInFlightAfter);
    // The main thread still handles its own exception, and can raise it again.
    try {
      throw;
    } catch (const Exception& again) {
      EXPECT_EQ(again.Message(), "main");
    }
  }
  EXPECT_FALSE(std::current_exception());
}

TEST(ExceptionRecords, ThrowingAndCatchingKeepTheSystemsLastError) {
  // As a handler that reports why a call failed reads it.
  ::SetLastError(ERROR_SHARING_VIOLATION);
  try {
    throw Exception("after a failed call");
  } catch (const Exception&) {
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST(ExceptionRecords, ManyThreadsThatThrowComeAndGo) {
  // Each ends with its record freed by the system; a wrong hand-over would crash here.
  for (int i = 0; i < 200; ++i) {
    TWorkerSeen seen;
    RunWorker(seen);
    ASSERT_TRUE(seen.CaughtItsOwn) << i;
    ASSERT_TRUE(seen.NothingInFlightAfter) << i;
  }
}

extern "C" void CallWithCleanup(void (*callback)(), int* released);

void Throw() { throw Exception("through C"); }

// An exception passes a C frame that only cleans up (cleanup_frames.c) with the C++ personality
// routine standing in for the C one: the clean-up runs, and the exception reaches its handler.
TEST(ExceptionRecords, ACleanupOnlyFrameOfCIsUnwoundByTheCppRoutine) {
  int released = 0;
  try {
    CallWithCleanup(&Throw, &released);
    ADD_FAILURE() << "nothing was thrown";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "through C");
  }
  EXPECT_EQ(released, 1);
}

// The release programs allocate exceptions themselves (exception_memory_win.cpp), leaving room
// for the library's records; this program takes the library's own functions, whose blocks
// show those records' sizes.
TEST(ExceptionRecords, TheProgramsLeaveTheLibrarysRoomForEachRecord) {
  void* object = abi::__cxa_allocate_exception(24);
  EXPECT_EQ(_msize(static_cast<char*>(object) - kExceptionRecordSize), 24 + kExceptionRecordSize);
  abi::__cxa_free_exception(object);
  abi::__cxa_dependent_exception* dependent = abi::__cxa_allocate_dependent_exception();
  EXPECT_EQ(_msize(dependent), kDependentExceptionSize);
  abi::__cxa_free_dependent_exception(dependent);
}

}  // namespace
}  // namespace sx
