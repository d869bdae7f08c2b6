// Runs a program to its end and prints what Windows counted for it:
//   run_measured PROGRAM [ARGS...]  ->  seconds=S peak_private=BYTES peak_working_set=BYTES exit=CODE
// The peak private bytes (PeakPagefileUsage) are the memory the program itself asked for; its
// mapped image, a package of hundreds of megabytes, is not part of them.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " \"" : "\"") + argv[i] + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return 3;
  // Sampled while it runs as well: a finished process may no longer report its counters.
  PROCESS_MEMORY_COUNTERS counters{}, last{};
  while (::WaitForSingleObject(info.hProcess, 20) == WAIT_TIMEOUT) {
    if (::GetProcessMemoryInfo(info.hProcess, &last, sizeof last)) {
      if (last.PeakPagefileUsage > counters.PeakPagefileUsage) counters.PeakPagefileUsage = last.PeakPagefileUsage;
      if (last.PeakWorkingSetSize > counters.PeakWorkingSetSize) counters.PeakWorkingSetSize = last.PeakWorkingSetSize;
    }
  }
  ::QueryPerformanceCounter(&end);
  if (::GetProcessMemoryInfo(info.hProcess, &last, sizeof last)) {
    if (last.PeakPagefileUsage > counters.PeakPagefileUsage) counters.PeakPagefileUsage = last.PeakPagefileUsage;
    if (last.PeakWorkingSetSize > counters.PeakWorkingSetSize) counters.PeakWorkingSetSize = last.PeakWorkingSetSize;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  std::printf("seconds=%.3f peak_private=%lu peak_working_set=%lu exit=%lu\n",
              static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart),
              static_cast<unsigned long>(counters.PeakPagefileUsage),
              static_cast<unsigned long>(counters.PeakWorkingSetSize), static_cast<unsigned long>(code));
  return 0;
}
