// A COM server for the registration tests: like a server that makes OLE objects while it
// registers, its exports succeed only when OLE is set up on the calling thread.
#include <windows.h>
#include <ole2.h>

static HRESULT RequireOle() {
  const HRESULT status = ::OleInitialize(nullptr);
  if (FAILED(status)) return status;
  ::OleUninitialize();
  return status == S_FALSE ? S_OK : CO_E_NOTINITIALIZED;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return RequireOle(); }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return RequireOle(); }
