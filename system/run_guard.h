// One setup or uninstaller at a time, as the system's own installer allows one installation at
// a time: two runs at once undo each other's changes of what products share (INI files, the
// signature list, the uninstaller's files), and an uninstaller removes what a setup of the same
// product is writing. A run that changes the machine takes the machine's guard (every session);
// a run of a per-user product takes its user's guard.
#pragma once

#include <string>

#include "rtl/win_handles.h"

namespace sx {

enum class TGuardScope { Machine, User };

class TRunGuard {
 public:
  TRunGuard() = default;
  TRunGuard(const TRunGuard&) = delete;
  TRunGuard& operator=(const TRunGuard&) = delete;
  ~TRunGuard();

  // Takes the guard of Scope for the run that What names ("the setup of App 2.0"), before the
  // run changes anything. False when another run holds it: Holder() says which, when it can be
  // read. A program that the holder started (an earlier version's uninstaller, a component's
  // setup) runs as part of the holder's run and passes.
  bool Take(TGuardScope scope, const std::string& what);
  // The run that holds the guard, as it named itself; empty when unknown.
  const std::string& Holder() const { return holder_; }

 private:
  THandle mutex_;
  bool owned_ = false;
  THandle record_;  // the section where the holder's name is read
  std::string holder_;
};

// The text a run that found the guard taken tells.
std::string GuardTakenText(const std::string& holder);

}  // namespace sx
