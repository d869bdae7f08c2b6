// A DLL planted beside a program under the name of a system DLL. Loading it is harmless here;
// the tests only look at where a loaded module came from.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
