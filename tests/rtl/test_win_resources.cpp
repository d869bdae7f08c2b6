/*
 * Checks reading an embedded resource as a stream and the owning wrappers for handles, registry
 * keys, libraries and COM pointers. Each wrapper is followed through taking, moving or giving up
 * ownership, and the system or a counting object then shows whether the release happened exactly
 * when it should.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "rtl/exceptions.h"
#include "rtl/resource_stream.h"
#include "rtl/win_handles.h"

namespace sx {
namespace {

TEST(ResourceStream, ReadsTheModulesOwnRcdata) {
  TResourceStream s(::GetModuleHandleA(nullptr), "SX_TEST_DATA", RT_RCDATA);
  ASSERT_EQ(s.Size(), 16);  // 14 characters, then the word 0x4241, little-endian
  std::string bytes(16, '\0');
  s.ReadBuffer(bytes.data(), 16);
  EXPECT_EQ(bytes, "resource bytesAB");
  EXPECT_EQ(s.Read(bytes.data(), 1), 0);
  EXPECT_THROW(s.Write("x", 1), EStreamError);
}

TEST(ResourceStream, MissingResourceRaisesResNotFound) {
  EXPECT_THROW(TResourceStream(::GetModuleHandleA(nullptr), "SX_STORAGE", RT_RCDATA), EResNotFound);
}

TEST(WinHandles, CloseOnScopeExitAndHandOver) {
  // Keeps the bare value beyond the wrapper's life. SetEvent must try it before another handle is
  // created, since Windows may reuse the value.
  HANDLE raw;
  {
    THandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.Valid());
    raw = event.Get();
    THandle moved(std::move(event));
    EXPECT_FALSE(event.Valid());
    EXPECT_EQ(moved.Get(), raw);
  }
  // Closed by the wrapper: the handle is no longer usable.
  EXPECT_FALSE(::SetEvent(raw));

  THandle kept(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // Detach ends the wrapper's ownership, so the test has to close the event itself.
  HANDLE detached = kept.Detach();
  EXPECT_FALSE(kept.Valid());
  EXPECT_TRUE(::SetEvent(detached));
  ::CloseHandle(detached);

  // INVALID_HANDLE_VALUE counts as holding nothing, and closing nothing succeeds.
  THandle invalid(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(invalid.Valid());
  EXPECT_TRUE(invalid.Close());
}

TEST(WinHandles, RegistryKeyAndLibrary) {
  TRegKey key;
  HKEY raw = nullptr;
  ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &raw), ERROR_SUCCESS);
  key.Attach(raw);
  EXPECT_TRUE(key.Close());
  EXPECT_FALSE(key.Valid());

  TLibrary lib(::LoadLibraryA("version.dll"));
  ASSERT_TRUE(lib.Valid());
  EXPECT_NE(::GetProcAddress(lib.Get(), "GetFileVersionInfoA"), nullptr);
}

// A COM object that counts its references.
struct TCounted : IUnknown {
  // Starts with the creator's one reference. Release never deletes, because the object is a local
  // whose count is read after it reaches 0.
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(WinHandles, ComPointerReleasesItsReferenceOnceWhateverPathItTakes) {
  TCounted object;
  {
    TComPtr<TCounted> p;
    // Attach takes over the existing reference without adding one, so the count stays 1 through
    // the move. A second release would wrap the unsigned count instead of leaving 0.
    p.Attach(&object);
    TComPtr<TCounted> q(std::move(p));
    EXPECT_FALSE(p);
    EXPECT_EQ(object.refs, 1u);
  }
  EXPECT_EQ(object.refs, 0u);

  // With two references, the one released by Put leaves 1 to be seen.
  object.refs = 2;
  TComPtr<TCounted> r;
  r.Attach(&object);
  *r.Put() = nullptr;  // Put releases what was held before the call fills it
  EXPECT_EQ(object.refs, 1u);
}

TEST(WinHandles, ComInitialisesTheThread) {
  TComInit com;
  EXPECT_TRUE(com.Ok());
}

}  // namespace
}  // namespace sx
