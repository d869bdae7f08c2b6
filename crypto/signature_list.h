// The machine-wide list of installed program files: each one's size and a keyed digest of
// its first 32768 bytes, filed under its lower-cased full path, kept in an encrypted
// container file ("qvdigsgn.dat").
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace sx {

struct TSignedFile {
  uint8_t Flag = 0;
  int32_t Size = 0;
  std::array<uint8_t, 16> Digest{};
  std::array<uint8_t, 40> Extra{};
};

class TSignatureList {
 public:
  static constexpr int32_t kDigestBlock = 32768;
  static constexpr const char* kListFileName = "qvdigsgn.dat";

  // Password keys the container and the digests. Expand turns the folder given to Load and
  // Save into a real path (the stub expands path macros); an empty folder means DefaultDir.
  // A plain function: the stub carries no std::function for it.
  using TExpand = std::string (*)(const std::string& folder);
  TSignatureList(std::string password, TExpand expand = nullptr, std::string defaultDir = "<SystemDir>");

  enum class TLoadResult {
    Loaded,      // the list holds the file's entries
    Missing,     // no list file yet: the list is empty, and Save creates the file
    Unreadable,  // damaged, another password, locked: the list is empty and the file untouched
  };

  void Clear();
  // Sets FileName in every case. Load only reads: an unreadable file stays as it is, and a
  // caller that means to keep it does not Save over it.
  TLoadResult Load(const std::string& dir);
  // Writes the whole list to the file of Dir, or of the last Load or Save when Dir is empty.
  // Reports every failure by exception (the container's errors and I/O errors) and returns
  // normally only when the file was written.
  void Save(const std::string& dir);
  bool AddFile(const std::string& fileName, const std::string& key);
  bool AddFile(const std::string& fileName) { return AddFile(fileName, fileName); }
  // Takes every entry of Key out (without regard to case); false when there was none.
  bool Remove(const std::string& key);
  // Takes out every entry whose lower-cased key is one of LowerKeys, in one pass; false when
  // there was none.
  bool Remove(const std::unordered_set<std::string>& lowerKeys);

  int Count() const { return static_cast<int>(keys_.size()); }
  const std::string& Key(int index) const { return keys_.at(static_cast<size_t>(index)); }
  const TSignedFile& Entry(int index) const { return *entries_.at(static_cast<size_t>(index)); }
  int IndexOf(const std::string& key) const;
  const std::string& FileName() const { return fileName_; }
  std::array<uint8_t, 40> Header{};

 private:
  std::string ListFile(const std::string& dir) const;
  void ComputeSignature(const std::string& fileName, TSignedFile& entry);

  std::string password_;
  TExpand expand_;
  std::string defaultDir_;
  std::string fileName_;
  std::vector<std::string> keys_;
  std::vector<std::unique_ptr<TSignedFile>> entries_;
  std::vector<uint8_t> workBuffer_;
};

// ".exe" or ".dll", without regard to case.
bool IsExecutableFile(const std::string& name);

}  // namespace sx
