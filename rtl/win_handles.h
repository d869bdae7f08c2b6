// Owning wrappers for Windows objects: each closes what it holds when it goes, so that no
// path, the exception paths included, leaks a handle. Not copyable; Attach/Detach hand over.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <utility>

namespace sx {

template <typename Traits>
class TUniqueHandle {
 public:
  using Type = typename Traits::Type;
  TUniqueHandle() = default;
  explicit TUniqueHandle(Type h) : h_(h) {}
  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;
  TUniqueHandle(TUniqueHandle&& other) noexcept : h_(other.Detach()) {}
  TUniqueHandle& operator=(TUniqueHandle&& other) noexcept {
    if (this != &other) Attach(other.Detach());
    return *this;
  }
  ~TUniqueHandle() { Close(); }

  Type Get() const { return h_; }
  bool Valid() const { return Traits::Valid(h_); }
  explicit operator bool() const { return Valid(); }
  // Takes ownership of H, closing what was held before.
  void Attach(Type h) {
    Close();
    h_ = h;
  }
  // Gives up ownership without closing.
  Type Detach() { return std::exchange(h_, Traits::Invalid()); }
  // True when nothing was held or closing succeeded.
  bool Close() {
    if (!Valid()) return true;
    return Traits::Close(std::exchange(h_, Traits::Invalid()));
  }

 private:
  Type h_ = Traits::Invalid();
};

namespace handle_traits {

// Kernel objects: processes, threads, events, files. Both null and INVALID_HANDLE_VALUE mean
// "nothing", because the API returns either depending on the call.
struct Kernel {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool Close(Type h) { return ::CloseHandle(h) != FALSE; }
};

struct Find {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Valid(Type h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static bool Close(Type h) { return ::FindClose(h) != FALSE; }
};

struct RegKey {
  using Type = HKEY;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr; }
  static bool Close(Type h) { return ::RegCloseKey(h) == ERROR_SUCCESS; }
};

struct Library {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr; }
  static bool Close(Type h) { return ::FreeLibrary(h) != FALSE; }
};

struct GlobalMem {
  using Type = HGLOBAL;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr; }
  static bool Close(Type h) { return ::GlobalFree(h) == nullptr; }
};

// What the security functions hand back (a string SID, a descriptor).
struct LocalMem {
  using Type = HLOCAL;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr; }
  static bool Close(Type h) { return ::LocalFree(h) == nullptr; }
};

struct Window {
  using Type = HWND;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr; }
  static bool Close(Type h) { return ::DestroyWindow(h) != FALSE; }
};

struct ItemIdList {
  using Type = LPITEMIDLIST;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr; }
  static bool Close(Type h) {
    ::CoTaskMemFree(h);
    return true;
  }
};

struct VirtualBlock {
  using Type = void*;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr; }
  static bool Close(Type h) { return ::VirtualFree(h, 0, MEM_RELEASE) != FALSE; }
};

// A cryptographic provider and a hash of it (the system's digests).
struct CryptProvider {
  using Type = HCRYPTPROV;
  static Type Invalid() { return 0; }
  static bool Valid(Type h) { return h != 0; }
  static bool Close(Type h) { return ::CryptReleaseContext(h, 0) != FALSE; }
};

struct CryptHash {
  using Type = HCRYPTHASH;
  static Type Invalid() { return 0; }
  static bool Valid(Type h) { return h != 0; }
  static bool Close(Type h) { return ::CryptDestroyHash(h) != FALSE; }
};

}  // namespace handle_traits

using THandle = TUniqueHandle<handle_traits::Kernel>;
using TCryptProvider = TUniqueHandle<handle_traits::CryptProvider>;
using TCryptHash = TUniqueHandle<handle_traits::CryptHash>;
using TFindHandle = TUniqueHandle<handle_traits::Find>;
using TRegKey = TUniqueHandle<handle_traits::RegKey>;
using TLibrary = TUniqueHandle<handle_traits::Library>;
using TGlobalMem = TUniqueHandle<handle_traits::GlobalMem>;
using TLocalMem = TUniqueHandle<handle_traits::LocalMem>;
using TWindow = TUniqueHandle<handle_traits::Window>;
using TItemIdList = TUniqueHandle<handle_traits::ItemIdList>;
using TVirtualBlock = TUniqueHandle<handle_traits::VirtualBlock>;

// OLE initialised for this thread as long as the object lives (when it could be): the shell's
// newer dialogs and COM servers' registration need it.
class TOleSession {
 public:
  TOleSession() : ok_(SUCCEEDED(::OleInitialize(nullptr))) {}
  TOleSession(const TOleSession&) = delete;
  TOleSession& operator=(const TOleSession&) = delete;
  ~TOleSession() {
    if (ok_) ::OleUninitialize();
  }

 private:
  bool ok_;
};

// A COM interface pointer that releases its reference.
template <typename T>
class TComPtr {
 public:
  TComPtr() = default;
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  TComPtr(TComPtr&& other) noexcept : p_(other.Detach()) {}
  TComPtr& operator=(TComPtr&& other) noexcept {
    if (this != &other) Attach(other.Detach());
    return *this;
  }
  ~TComPtr() { Release(); }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters of the creating call: releases what was held first.
  T** Put() {
    Release();
    return &p_;
  }
  void Attach(T* p) {
    Release();
    p_ = p;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Release() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

// Initialises COM for the calling thread for as long as it lives.
class TComInit {
 public:
  TComInit() : ok_(SUCCEEDED(::CoInitialize(nullptr))) {}
  TComInit(const TComInit&) = delete;
  TComInit& operator=(const TComInit&) = delete;
  ~TComInit() {
    if (ok_) ::CoUninitialize();
  }
  bool Ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace sx
