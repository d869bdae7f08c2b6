// Operates another program's windows as a person would: finds a window by its caption, reads
// its controls, types, presses keys and buttons. One action per run; what it saw is written
// as JSON to OUT so that a test can check it.
//   gui_driver OUT wait CAPTION [TIMEOUT_MS]     describe the window once it is visible
//   gui_driver OUT gone CAPTION [TIMEOUT_MS]     wait until no such window is visible
//   gui_driver OUT click CAPTION ID              press the button (BM_CLICK)
//   gui_driver OUT type CAPTION ID TEXT          type TEXT into the control, key by key
//   gui_driver OUT settext CAPTION ID TEXT       replace the control's text at once
//   gui_driver OUT key CAPTION VK                press a key where the window has its focus
//   gui_driver OUT browse CAPTION PATH           select PATH in a folder browser
//   gui_driver OUT list -                        the captions of all top-level windows
// Exit code 0 on success, 1 when the window did not come (or go), 2 on bad use.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kSendTimeout = 10000;

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Every character beyond ASCII as its UTF-16 units, whatever the code page of the system.
std::string Json(const std::string& s) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, wide.data(), size);
  std::string out = "\"";
  for (const wchar_t c : wide) {
    if (c == 0) break;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x80) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// UTF-8, so that a caption in any script is found and reported as it is.
std::string Text(HWND window) {
  // WM_GETTEXT crosses processes; GetWindowText would not read another process's controls.
  wchar_t buf[4096] = {};
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, kSendTimeout,
                        &ignored);
  return Utf8(buf);
}

std::string ClassOf(HWND window) {
  char buf[256] = {};
  ::GetClassNameA(window, buf, sizeof buf);
  return buf;
}

std::string Rect(const RECT& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "]";
}

struct TFind {
  const std::string* caption;
  HWND found;
};

BOOL CALLBACK FindTopLevel(HWND window, LPARAM data) {
  auto* find = reinterpret_cast<TFind*>(data);
  if (::IsWindowVisible(window) && Text(window) == *find->caption) {
    find->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK ListTopLevel(HWND window, LPARAM data) {
  *reinterpret_cast<std::string*>(data) += Json(Text(window)) + (::IsWindowVisible(window) ? " visible\n" : "\n");
  return TRUE;
}

HWND FindWindowByCaption(const std::string& caption) {
  TFind find{&caption, nullptr};
  ::EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

HWND WaitForWindow(const std::string& caption, DWORD timeout) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    if (HWND window = FindWindowByCaption(caption)) {
      // Give the dialog time to fill its controls and come to the front.
      ::Sleep(300);
      if (::IsWindow(window)) return window;
    }
    if (::GetTickCount() - start > timeout) return nullptr;
    ::Sleep(50);
  }
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  ::SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeout, &result);
  return static_cast<LRESULT>(result);
}

struct TControls {
  std::vector<std::string> items;
};

BOOL CALLBACK DescribeChild(HWND child, LPARAM data) {
  auto* controls = reinterpret_cast<TControls*>(data);
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  const std::string cls = ClassOf(child);
  std::string item = "{\"id\":" + std::to_string(static_cast<int>(static_cast<short>(::GetDlgCtrlID(child)))) +
                     ",\"class\":" + Json(cls) + ",\"text\":" + Json(Text(child)) + ",\"rect\":" + Rect(r) +
                     ",\"style\":" + std::to_string(static_cast<unsigned long>(::GetWindowLongA(child, GWL_STYLE))) +
                     ",\"enabled\":" + (::IsWindowEnabled(child) ? "true" : "false") +
                     ",\"visible\":" + (::IsWindowVisible(child) ? "true" : "false");
  if (_stricmp(cls.c_str(), "Edit") == 0) {
    const auto sel = static_cast<DWORD>(Send(child, EM_GETSEL, 0, 0));
    item += ",\"sel\":[" + std::to_string(LOWORD(sel)) + "," + std::to_string(HIWORD(sel)) + "]";
    item += ",\"first\":" + std::to_string(Send(child, EM_GETFIRSTVISIBLELINE, 0, 0));
  }
  if (_stricmp(cls.c_str(), PROGRESS_CLASSA) == 0) item += ",\"pos\":" + std::to_string(Send(child, PBM_GETPOS, 0, 0));
  if (_stricmp(cls.c_str(), "Static") == 0 && (::GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
    item += ",\"icon\":" + std::string(Send(child, STM_GETICON, 0, 0) ? "true" : "false");
  controls->items.push_back(item + "}");
  return TRUE;
}

std::string Describe(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  RECT units{0, 0, 400, 800};
  ::MapDialogRect(window, &units);
  TControls controls;
  ::EnumChildWindows(window, DescribeChild, reinterpret_cast<LPARAM>(&controls));
  // Where the keyboard goes: the thread's active window and the id of the control with the focus.
  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  HWND active = nullptr;
  int focusId = 0;
  if (::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &thread)) {
    active = thread.hwndActive;
    if (thread.hwndFocus) focusId = static_cast<short>(::GetDlgCtrlID(thread.hwndFocus));
  }
  std::string out =
      "{\"caption\":" + Json(Text(window)) + ",\"class\":" + Json(ClassOf(window)) + ",\"rect\":" + Rect(r) +
      ",\"style\":" + std::to_string(static_cast<unsigned long>(::GetWindowLongA(window, GWL_STYLE))) +
      ",\"exstyle\":" + std::to_string(static_cast<unsigned long>(::GetWindowLongA(window, GWL_EXSTYLE))) +
      ",\"foreground\":" + (::GetForegroundWindow() == window ? "true" : "false") +
      ",\"active\":" + (active == window ? "true" : "false") + ",\"focus\":" + std::to_string(focusId) +
      ",\"screen\":[" + std::to_string(::GetSystemMetrics(SM_CXFULLSCREEN)) + "," +
      std::to_string(::GetSystemMetrics(SM_CYFULLSCREEN)) + "]" + ",\"units\":[" + std::to_string(units.right) + "," +
      std::to_string(units.bottom) + "],\"controls\":[";
  for (size_t i = 0; i < controls.items.size(); ++i) out += (i ? "," : "") + controls.items[i];
  return out + "]}";
}

HWND Control(HWND window, int id) { return ::GetDlgItem(window, id); }

// The focus of the thread that owns the window: keys go where a person's keys would.
HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) && info.hwndFocus) return info.hwndFocus;
  return window;
}

// Memory in another process: the tree view's messages carry pointers that only mean
// something in the process that owns the tree.
class TRemoteBlock {
 public:
  TRemoteBlock(HWND window, size_t size) : size_(size) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    process_ = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_) address_ = ::VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
  }
  ~TRemoteBlock() {
    if (address_) ::VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) ::CloseHandle(process_);
  }
  TRemoteBlock(const TRemoteBlock&) = delete;
  TRemoteBlock& operator=(const TRemoteBlock&) = delete;
  bool Valid() const { return address_ != nullptr; }
  char* Address() const { return static_cast<char*>(address_); }
  bool Write(size_t offset, const void* data, size_t size) {
    return offset + size <= size_ && ::WriteProcessMemory(process_, Address() + offset, data, size, nullptr);
  }
  bool Read(size_t offset, void* data, size_t size) {
    return offset + size <= size_ && ::ReadProcessMemory(process_, Address() + offset, data, size, nullptr);
  }

 private:
  size_t size_;
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
};

std::string ItemText(HWND tree, HTREEITEM item, TRemoteBlock& block) {
  TVITEMA request{};
  request.mask = TVIF_TEXT;
  request.hItem = item;
  request.pszText = block.Address() + sizeof(TVITEMA);
  request.cchTextMax = MAX_PATH;
  char text[MAX_PATH + 1] = {};
  if (!block.Write(0, &request, sizeof request) ||
      !Send(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(block.Address())) ||
      !block.Read(sizeof(TVITEMA), text, MAX_PATH))
    return std::string();
  return text;
}

// The child of Parent whose text Matches, after Parent was opened as a person opens it.
template <typename M>
HTREEITEM FindChild(HWND tree, HTREEITEM parent, TRemoteBlock& block, M matches) {
  Send(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
  for (auto item =
           reinterpret_cast<HTREEITEM>(Send(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
       item;
       item = reinterpret_cast<HTREEITEM>(Send(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
    if (matches(ItemText(tree, item, block))) return item;
  }
  return nullptr;
}

// Selects a folder such as C:\a\b in the browser's tree: Desktop, My Computer, the drive,
// then each folder by name.
BOOL CALLBACK FindTree(HWND child, LPARAM data) {
  if (_stricmp(ClassOf(child).c_str(), WC_TREEVIEWA) != 0) return TRUE;
  *reinterpret_cast<HWND*>(data) = child;
  return FALSE;
}

bool SelectInBrowser(HWND window, const std::string& path) {
  // The newer browser nests its tree inside a control of its own.
  HWND tree = nullptr;
  ::EnumChildWindows(window, FindTree, reinterpret_cast<LPARAM>(&tree));
  if (!tree || path.size() < 2 || path[1] != ':') return false;
  TRemoteBlock block(tree, sizeof(TVITEMA) + MAX_PATH + 1);
  if (!block.Valid()) return false;
  auto item = reinterpret_cast<HTREEITEM>(Send(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  item = item ? FindChild(tree, item, block, [](const std::string& t) { return t == "My Computer"; }) : nullptr;
  const std::string drive = "(" + path.substr(0, 2) + ")";
  item = item ? FindChild(tree, item, block, [&](const std::string& t) { return t.find(drive) != std::string::npos; })
              : nullptr;
  size_t at = 3;
  while (item && at < path.size()) {
    const size_t end = std::min(path.find('\\', at), path.size());
    const std::string name = path.substr(at, end - at);
    item = FindChild(tree, item, block, [&](const std::string& t) { return _stricmp(t.c_str(), name.c_str()) == 0; });
    at = end + 1;
  }
  return item && Send(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

void WriteOut(const char* path, const std::string& text) {
  if (FILE* f = std::fopen(path, "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const char* out = argv[1];
  const std::string action = argv[2];
  // The caption as the command line gives it in UTF-16: one in any script.
  int wideCount = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount);
  const std::string caption = wide && wideCount > 3 ? Utf8(wide[3]) : std::string(argv[3]);
  const bool waitsLong = action == "wait" || action == "gone";
  const DWORD timeout = waitsLong && argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 20000;
  if (action == "list") {
    std::string all;
    ::EnumWindows(ListTopLevel, reinterpret_cast<LPARAM>(&all));
    WriteOut(out, all);
    return 0;
  }
  if (action == "gone") {
    const DWORD start = ::GetTickCount();
    while (FindWindowByCaption(caption)) {
      if (::GetTickCount() - start > timeout) return 1;
      ::Sleep(50);
    }
    WriteOut(out, "{}");
    return 0;
  }
  HWND window = WaitForWindow(caption, timeout);
  if (!window) return 1;
  if (action == "wait") {
    WriteOut(out, Describe(window));
    return 0;
  }
  if (argc < 5) return 2;
  const std::string arg = argv[4];
  if (action == "click") {
    HWND button = Control(window, std::atoi(arg.c_str()));
    if (!button) return 1;
    Send(button, BM_CLICK, 0, 0);
  } else if (action == "type") {
    if (argc < 6) return 2;
    HWND control = Control(window, std::atoi(arg.c_str()));
    if (!control) return 1;
    for (const char* c = argv[5]; *c; ++c) Send(control, WM_CHAR, static_cast<unsigned char>(*c), 1);
  } else if (action == "settext") {
    if (argc < 6) return 2;
    HWND control = Control(window, std::atoi(arg.c_str()));
    if (!control) return 1;
    Send(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[5]));
  } else if (action == "key") {
    HWND target = FocusOf(window);
    const auto vk = static_cast<WPARAM>(std::strtoul(arg.c_str(), nullptr, 0));
    // Posted: the dialog manager's own loop must see the key to act on it.
    ::PostMessageA(target, WM_KEYDOWN, vk, 1);
    ::PostMessageA(target, WM_KEYUP, vk, 0xC0000001);
    ::Sleep(300);
  } else if (action == "browse") {
    if (!SelectInBrowser(window, arg)) return 1;
  } else {
    return 2;
  }
  WriteOut(out, "{}");
  return 0;
}
