// A 64-bit product's setup runs as a 32-bit program on 64-bit Windows, where the system shows
// 32-bit programs folders, registry keys and a system folder of their own. For such a product
// the run takes the 64-bit ones: the program-files, common-files and system folders, and the
// 64-bit view of the registry.
#pragma once

namespace sx {

// Whether this Windows is a 64-bit one (this program then runs under WOW64).
bool Is64BitWindows();

// From now on, in the whole program: the 64-bit folders and registry view (Native), or the
// program's own.
void SetNativeView(bool native);
bool NativeView();

// While it lives, this thread's file calls reach the 64-bit system folder, when the run is in
// the native view; otherwise it does nothing. It must not be held while a library is loaded
// (the 64-bit system folder holds no 32-bit libraries) nor across a call into other code.
class TNativeFileAccess {
 public:
  TNativeFileAccess();
  ~TNativeFileAccess();
  TNativeFileAccess(const TNativeFileAccess&) = delete;
  TNativeFileAccess& operator=(const TNativeFileAccess&) = delete;

 private:
  void* old_ = nullptr;
  bool off_ = false;
};

}  // namespace sx
