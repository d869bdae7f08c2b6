/*
 * Runs the user's signing command on copies of programs and checks that a signature came out. The
 * TSigner constructor cuts the command into words once with SplitSignCommand; for each file Sign
 * fills in the paths with WithPaths, spawns the program without a shell, waits for it and puts the
 * result through IsSignedFile. That check reads the PE headers and the start of the certificate
 * table; it does not verify the signature. Results lie in the scratch folder that the TSigner
 * owns, so they must be used before it is destroyed.
 */
#include "tools/signing.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tools/manifest.h"
#include "tools/manifest_table.h"

extern char** environ;

namespace sx::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIn = "{in}";
constexpr std::string_view kOut = "{out}";

// Reads Size bytes (at most 4) as a little-endian number: 0B 02 gives 0x20B. The bounds are the
// caller's to check.
uint32_t Le(std::string_view b, size_t at, size_t size) {
  uint32_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

// Where the certificate table's directory entry lies, or nothing for no PE image.
struct TSecurityDirectory {
  uint32_t Offset = 0;  // a file offset, not an address: the loader never maps the table
  uint32_t Size = 0;
};

std::optional<TSecurityDirectory> SecurityDirectory(std::string_view head) {
  if (head.size() < 0x40 || head.substr(0, 2) != "MZ") return std::nullopt;
  const size_t pe = Le(head, 0x3C, 4);
  // Testing pe against the size first keeps the unsigned subtraction from wrapping. The 24 bytes
  // are the signature (4) and the COFF header (20); 2 more hold the magic.
  if (pe > head.size() || head.size() - pe < 24 + 2 || head.substr(pe, 4) != std::string_view("PE\0\0", 4))
    return std::nullopt;
  const size_t optional = pe + 24;
  const uint32_t magic = Le(head, optional, 2);
  // PE32 and PE32+ differ in where the directories begin and where their count stands.
  const size_t countAt = optional + (magic == 0x20B ? 108 : 92);
  const size_t directories = optional + (magic == 0x20B ? 112 : 96);
  if (magic != 0x10B && magic != 0x20B) return std::nullopt;
  if (head.size() < directories + 5 * 8) return std::nullopt;
  // Entry 4, the fifth, is the certificate table. An image with fewer entries is still a PE image,
  // so it gets an empty entry, which TableInside turns down, and counts as unsigned rather than as
  // no program.
  if (Le(head, countAt, 4) <= 4) return TSecurityDirectory{};
  return TSecurityDirectory{Le(head, directories + 4 * 8, 4), Le(head, directories + 4 * 8 + 4, 4)};
}

// WIN_CERTIFICATE: its length, revision 2.0 and type PKCS_SIGNED_DATA.
bool IsSignedData(std::string_view certificate, uint32_t tableSize) {
  return certificate.size() >= 8 && Le(certificate, 0, 4) >= 8 && Le(certificate, 0, 4) <= tableSize &&
         Le(certificate, 4, 2) == 0x0200 && Le(certificate, 6, 2) == 0x0002;
}

bool TableInside(const TSecurityDirectory& d, uint64_t fileSize) {
  // The sum is made in 64 bits: in 32, an offset of 0xFFFFFFF0 and a size of 0x20 would wrap to
  // 0x10 and pass.
  return d.Size >= 8 && d.Offset > 0 && static_cast<uint64_t>(d.Offset) + d.Size <= fileSize;
}

bool Names(const std::vector<std::string>& words, std::string_view placeholder) {
  for (const std::string& w : words)
    if (w.find(placeholder) != std::string::npos) return true;
  return false;
}

std::string Program(const std::vector<std::string>& words) { return Quoted(words.front()); }

}  // namespace

std::vector<std::string> SplitSignCommand(const std::string& command, const std::string& where) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word so that a quoted empty argument, "", still becomes a word.
  bool inWord = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '"' || c == '\'') {
      const size_t close = command.find(c, i + 1);
      if (close == std::string::npos)
        throw EBadInput(where + " has a " + (c == '"' ? "double" : "single") + " quote at character " +
                        std::to_string(i + 1) + " that is never closed");
      // Quoted text joins what stands next to it: a"b c"d is the one word ab cd. A backslash has
      // no special meaning, inside quotes or out.
      word += command.substr(i + 1, close - i - 1);
      inWord = true;
      i = close;
    } else if (c == '\r' || c == '\n') {
      throw EBadInput(where + " is one line: it holds a line break");
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  if (words.empty()) throw EBadInput(where + " is empty: it names the signing program and its arguments");
  if (!Names(words, kIn))
    throw EBadInput(where + " does not name {in}, the file to sign (with {out}, the signed file to write, unless " +
                    "it signs in place; for example: osslsigncode sign -certs c.pem -key k.pem -in {in} -out {out})");
  return words;
}

std::vector<std::string> WithPaths(const std::vector<std::string>& words, const std::string& in,
                                   const std::string& out) {
  std::vector<std::string> result;
  // Paths go in after the splitting, so a path with spaces stays one argument.
  for (std::string w : words) {
    for (size_t at = 0; (at = w.find('{', at)) != std::string::npos;) {
      const std::string_view rest = std::string_view(w).substr(at);
      const std::string* path = rest.starts_with(kIn) ? &in : rest.starts_with(kOut) ? &out : nullptr;
      if (!path) {
        ++at;
        continue;
      }
      w.replace(at, (path == &in ? kIn : kOut).size(), *path);
      // Steps over the inserted path, so a folder that happens to be called {out} is not replaced
      // in its turn.
      at += path->size();
    }
    result.push_back(std::move(w));
  }
  return result;
}

std::optional<bool> IsSigned(std::string_view image) {
  const std::optional<TSecurityDirectory> d = SecurityDirectory(image.substr(0, 4096));
  if (!d) return std::nullopt;
  // Must come before the substr below: it guarantees that the offset lies in the image and that 8
  // bytes follow it.
  if (!TableInside(*d, image.size())) return false;
  return IsSignedData(image.substr(d->Offset, 8), d->Size);
}

std::optional<bool> IsSignedFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cut to what was read, so that the bounds checks in SecurityDirectory see the real length of a
  // short file.
  head.resize(static_cast<size_t>(in.gcount()));
  const std::optional<TSecurityDirectory> d = SecurityDirectory(head);
  if (!d) return std::nullopt;
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  if (ec || !TableInside(*d, size)) return false;
  // A file shorter than 4096 bytes has set the stream's fail bit, and seekg does nothing until
  // that is cleared.
  in.clear();
  in.seekg(d->Offset);
  std::string certificate(8, '\0');
  in.read(certificate.data(), 8);
  return in.gcount() == 8 && IsSignedData(certificate, d->Size);
}

void ReadSignTable(const toml::table& root, TManifest& m, TKnownKeys& known) {
  TTableReader r(SubTable(root, "sign", m), "sign", m, &known);
  r.Get("command", m.SignCommand);
  // The words are thrown away; the call is made for its errors, so that a bad command is reported
  // with its place in the manifest. Without the key there is nothing to check.
  if (m.Lines.count("sign.command")) SplitSignCommand(m.SignCommand, m.Where("sign.command") + "sign.command");
}

// words_ reads source before source_ moves it away, which relies on words_ being declared first.
// mkdtemp writes the folder's final name over the X's, hence the local, writable string.
TSigner::TSigner(const std::string& command, std::string source, fs::path folder, const fs::path& scratchBeside)
    : words_(SplitSignCommand(command, source)), source_(std::move(source)), folder_(std::move(folder)) {
  // In full: the command runs in a folder of its own choosing.
  std::string name = (fs::absolute(scratchBeside) / ".sxpack-sign-XXXXXX").string();
  if (!::mkdtemp(name.data()))
    throw EBadInput(scratchBeside.string() + ": no folder for the signing can be made: " + std::strerror(errno));
  scratch_ = name;
}

TSigner::~TSigner() {
  std::error_code ec;
  // The error_code form, since an exception must not leave a destructor. This also deletes the
  // files whose paths Sign returned.
  fs::remove_all(scratch_, ec);
}

fs::path TSigner::Sign(const fs::path& file, const std::string& what) {
  // Each file in a folder of its own, under its own name: some signers record it.
  const fs::path dir = scratch_ / std::to_string(signed_++);
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  const fs::path in = dir / "in" / file.filename(), out = dir / "out" / file.filename();
  // The command gets a copy, so one that signs in place leaves the caller's file as it was.
  fs::copy_file(file, in);
  const std::vector<std::string> args = WithPaths(words_, in.string(), out.string());
  const bool namesOut = Names(words_, kOut);
  std::vector<char*> argv;
  // These pointers refer to the strings in args, which must stay alive and unchanged until the
  // spawn. The list ends with a null pointer, as posix_spawnp requires.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string named = "the signing command " + Program(words_) + " (" + source_ + ")";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Relative paths in the command, such as a key file, are resolved from folder_; {in} and {out}
  // are absolute and unaffected.
  posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
  // Its messages go with sxpack's own, never into what a caller reads from standard output.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t child = 0;
  // Returns the error number itself instead of setting errno, so started is what strerror gets
  // below. A program name without a slash is looked up in PATH.
  const int started = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0)
    throw EBadInput(named + " cannot be started on " + what + ": " + std::strerror(started) + ": nothing was built");
  int status = 0;
  // A signal to this process can interrupt the wait, which then starts again; otherwise status
  // would be read before the child has ended.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    throw EBadInput(named + " was ended by signal " + std::to_string(WTERMSIG(status)) + " while it signed " + what +
                    ": nothing was built");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw EBadInput(named + " failed on " + what + " with exit code " + std::to_string(WEXITSTATUS(status)) +
                    ": nothing was built");
  const fs::path result = namesOut ? out : in;
  std::error_code ec;
  if (!fs::is_regular_file(result, ec))
    throw EBadInput(named + " ended with 0 on " + what + " but wrote no signed file to {out}: nothing was built");
  // An exit code of 0 is not taken as proof. No value means that the file is no longer a PE image,
  // false that it has no certificate table of the expected form.
  const std::optional<bool> isSigned = IsSignedFile(result);
  if (!isSigned) throw EBadInput(named + " ended with 0 on " + what + " but left no program: nothing was built");
  if (!*isSigned)
    throw EBadInput(named + " ended with 0 on " + what + " but left it without a signature: nothing was built");
  return result;
}

}  // namespace sx::tools
