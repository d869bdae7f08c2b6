// Signing what a build writes with the author's own signing command ([sign] command or
// sxpack build --sign): the uninstaller before it is packed, the setup program once it is built.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sx::tools {

// The words of a signing command, as a POSIX shell splits them but without expanding anything:
// blanks (spaces, tabs) separate words; a part in double or single quotes keeps its blanks and
// loses its quotes; there are no escapes, variables or wildcards. Raises EBadInput (naming
// Where) for an unclosed quote, an empty command, or one that does not name {in}.
std::vector<std::string> SplitSignCommand(const std::string& command, const std::string& where);

// The words with every {in} and {out} replaced by the paths (after the split, so that a path
// with blanks stays one word).
std::vector<std::string> WithPaths(const std::vector<std::string>& words, const std::string& in,
                                   const std::string& out);

// Whether a PE image carries an Authenticode signature: its certificate table (data directory
// 4) is present, lies inside the file and begins with a PKCS#7 signed-data certificate.
// Nothing for bytes that are no PE image.
std::optional<bool> IsSigned(std::string_view image);
// The same, for a file (only its headers and the certificate's header are read).
std::optional<bool> IsSignedFile(const std::filesystem::path& file);

// Runs the signing command, without a shell, on copies of the files it is given, in a folder of
// its own beside the output that goes with it.
class TSigner {
 public:
  // Source says where the command comes from ("--sign", "manifest.toml:12: sign.command"), for
  // the messages; the command runs in Folder.
  TSigner(const std::string& command, std::string source, std::filesystem::path folder,
          const std::filesystem::path& scratchBeside);
  ~TSigner();
  TSigner(const TSigner&) = delete;
  TSigner& operator=(const TSigner&) = delete;

  // Signs a copy of File ({in}) into {out} (a command that names only {in} signs it in place)
  // and returns the signed file, which lives as long as this object. What ("the uninstaller")
  // names the file in the messages. A command that cannot be started, that fails, or that
  // leaves no signed PE image raises EBadInput naming the command and what it ran on.
  std::filesystem::path Sign(const std::filesystem::path& file, const std::string& what);

 private:
  std::vector<std::string> words_;
  std::string source_;
  std::filesystem::path folder_;
  std::filesystem::path scratch_;
  int signed_ = 0;
};

}  // namespace sx::tools
