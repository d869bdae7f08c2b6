// The x86 branch converter: the algorithm that liblzma's x86 filter runs, its edges, and the
// solid packages that carry converted program code.
#include <gtest/gtest.h>
#include <lzma.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/branch_filter.h"
#include "tests/storage/package_builder.h"
#include "tests/tools/sxpack_fixture.h"
#include "tools/package_file.h"
#include "tools/solid_lzma.h"

namespace sx::tools {
namespace {

uint8_t* Data(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// Data through liblzma's x86 filter alone: encoded with the filter and LZMA1, decoded with LZMA1
// only, which leaves the filter's output.
std::string LiblzmaX86(const std::string& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 0);
  const lzma_filter encode[] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_filter decode[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  auto run = [&data](const lzma_filter* filters, bool encoder, const std::string& in) {
    lzma_stream z = LZMA_STREAM_INIT;
    EXPECT_EQ(encoder ? lzma_raw_encoder(&z, filters) : lzma_raw_decoder(&z, filters), LZMA_OK);
    std::string out(data.size() * 2 + 65536, '\0');
    z.next_in = reinterpret_cast<const uint8_t*>(in.data());
    z.avail_in = in.size();
    z.next_out = reinterpret_cast<uint8_t*>(out.data());
    z.avail_out = out.size();
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) ret = lzma_code(&z, LZMA_FINISH);
    out.resize(out.size() - z.avail_out);
    lzma_end(&z);
    return out;
  };
  std::string decoded = run(decode, false, run(encode, true, data));
  decoded.resize(data.size());  // LZMA1 without an end mark of a known size may run on
  return decoded;
}

// Program images that this machine has: ELF programs of the system, and the PE programs of the
// win32 build beside this one (or Wine's, where the build has not run).
std::vector<fs::path> Images() {
  std::vector<fs::path> images = {"/usr/bin/bash", "/usr/bin/ls"};
  const fs::path win32 = fs::path(SX_SXPACK_PATH).parent_path().parent_path() / "win32";
  for (const fs::path& pe : {win32 / "sxstub.exe", win32 / "sxuninst.exe",
                             fs::path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe"),
                             fs::path("/usr/lib/x86_64-linux-gnu/wine/i386-windows/notepad.exe")})
    if (fs::is_regular_file(pe)) images.push_back(pe);
  return images;
}

TEST(BranchFilter, RealImagesConvertAsLiblzmaDoesAndComeBackInAnyPieces) {
  size_t pe = 0;
  for (const fs::path& path : Images()) {
    const std::string original = ReadWholeFile(path.string());
    ASSERT_GT(original.size(), 4096u) << path;
    EXPECT_TRUE(IsX86Image(reinterpret_cast<const uint8_t*>(original.data()), 4096)) << path;
    pe += original.compare(0, 2, "MZ") == 0;
    // One span over the whole file is the algorithm as liblzma runs it.
    std::string whole = original;
    ConvertBranches(Data(whole), whole.size(), 0, true);
    const std::string theirs = LiblzmaX86(original);
    size_t differ = 0;
    while (differ < whole.size() && whole[differ] == theirs[differ]) ++differ;
    EXPECT_EQ(differ, whole.size()) << path << ": the first byte that differs";
    EXPECT_NE(whole, original) << path << ": code has calls";
    // In spans, as a package stores it, and back through the decoder in pieces of any size.
    std::string spans = original;
    ConvertBranchSpans(Data(spans), spans.size(), 0, true);
    for (const size_t piece : {size_t{1} << 20, size_t{65535}, size_t{7}}) {
      if (piece < 64 && original.size() > (1u << 20)) continue;  // a small file is enough for that
      TMemoryStream out;
      TBranchDecoder decoder(out);
      for (size_t at = 0; at < spans.size(); at += piece)
        decoder.WriteBuffer(spans.data() + at, static_cast<int32_t>(std::min(piece, spans.size() - at)));
      decoder.Finish();
      EXPECT_TRUE(test::Bytes(out) == original) << path << " in pieces of " << piece;
    }
  }
  EXPECT_GT(pe, 0u) << "no PE image to test: build the win32 preset";
}

TEST(BranchFilter, TheEdgesOfASpanAndOfAFile) {
  auto at = [](size_t size, size_t where, const std::string& code) {
    std::string s(size, '\x90');
    s.replace(where, code.size(), code);
    return s;
  };
  const std::string call0("\xE8\x00\x00\x00\x00", 5);
  const struct {
    const char* what;
    std::string input;
    bool converted;  // whether encoding changes it
  } cases[] = {
      {"an E8 at offset 0", at(16, 0, call0), true},
      {"a call whose address is the last 4 bytes", at(16, 11, call0), true},
      {"an E8 in the last 4 bytes", at(16, 12, std::string("\xE8\x00\x00\x00", 4)), false},
      {"a file shorter than an instruction", std::string("\xE8\x00\x00\x00", 4), false},
      {"empty", std::string(), false},
      {"a call that ends a span", at(2 * kBranchSpan, kBranchSpan - 5, call0), true},
      {"a call across two spans", at(2 * kBranchSpan, kBranchSpan - 3, call0), false},
      {"a jump far out (no near address)", at(16, 0, "\xE9\x10\x20\x30\x40"), false},
      // The mask's purpose: a run of E8 bytes is padding or data, not 8 calls.
      {"a run of E8 bytes", std::string(40, '\xE8') + std::string(8, '\0'), false},
  };
  for (const auto& c : cases) {
    std::string encoded = c.input;
    ConvertBranchSpans(Data(encoded), encoded.size(), 0, true);
    EXPECT_EQ(encoded != c.input, c.converted) << c.what;
    std::string decoded = encoded;
    ConvertBranchSpans(Data(decoded), decoded.size(), 0, false);
    EXPECT_TRUE(decoded == c.input) << c.what;
  }
  // A call to its own next instruction at offset 0 becomes its absolute address, 5.
  std::string first = at(16, 0, call0);
  ConvertBranchSpans(Data(first), first.size(), 0, true);
  EXPECT_EQ(first.substr(0, 5), std::string("\xE8\x05\x00\x00\x00", 5));
}

TEST(BranchFilter, OnlyX86AndX64ImagesAreProgramCode) {
  auto elf = [](uint16_t machine, uint8_t data = 1) {
    std::string h(64, '\0');
    h.replace(0, 4,
              "\x7F"
              "ELF");
    h[5] = static_cast<char>(data);
    h[18] = static_cast<char>(machine);
    h[19] = static_cast<char>(machine >> 8);
    return h;
  };
  auto pe = [](uint16_t machine, uint32_t at = 0x80) {
    std::string h(512, '\0');
    h.replace(0, 2, "MZ");
    for (int i = 0; i < 4; ++i) h[0x3C + i] = static_cast<char>(at >> (8 * i));
    if (at < 500) {
      h.replace(at, 4, std::string("PE\0\0", 4));
      h[at + 4] = static_cast<char>(machine);
      h[at + 5] = static_cast<char>(machine >> 8);
    }
    return h;
  };
  const struct {
    const char* what;
    std::string head;
    bool code;
  } cases[] = {
      {"ELF x64", elf(62), true},
      {"ELF i386", elf(3), true},
      {"ELF aarch64", elf(183), false},
      {"ELF big-endian", elf(62, 2), false},
      {"PE i386", pe(0x14C), true},
      {"PE AMD64", pe(0x8664), true},
      {"PE ARM64", pe(0xAA64), false},
      {"MZ pointing outside", pe(0x14C, 0x7FFFFFF0), false},
      {"text", std::string(512, 'a'), false},
      {"short", "MZ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsX86Image(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()), c.code) << c.what;
}

// A solid package converts the program code that compresses smaller so and nothing else; a
// large image cut into streams that are no whole spans comes back whole, in any order, and the
// threads change no byte.
TEST(BranchFilter, SolidPackagesConvertProgramCodeAndReadItBack) {
  const std::string elf = ReadWholeFile("/usr/bin/bash");
  const std::string ls = ReadWholeFile("/usr/bin/ls");
  const std::string data = test::Pattern(300000, 4);
  TProject project;
  project.Payload("big.so", elf);
  project.Payload("ls", ls);
  project.Payload("data.bin", data);
  // An ELF head on bytes that are no code: converting them does not pay.
  std::string fake = elf.substr(0, 4096) + test::Pattern(200000, 9);
  project.Payload("fake.so", fake);
  const std::string toml =
      "[package]\ncompression = \"solid\"\n[target]\nask_folder = true\n"
      "[[files]]\nsource = \"ls\"\n[[files]]\nsource = \"data.bin\"\n[[files]]\nsource = \"fake.so\"\n"
      "[[files]]\nsource = \"big.so\"\n";
  const std::vector<std::string> contents = {ls, data, fake, elf};
  const std::vector<bool> converted = {true, false, false, true};
  std::string first;
  for (unsigned threads : {1u, 8u}) {
    TBuildOptions options;
    options.SolidStreamSize = 3 * kBranchSpan + 1000;
    options.Limits.Threads = threads;
    const fs::path file = project.Build(toml, options);
    const std::string bytes = ReadWholeFile(file.string());
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << threads << " threads";
    TPackageFile p(file);
    ASSERT_GT(elf.size(), options.SolidStreamSize * 3) << "the image is cut into several streams";
    for (size_t i = 0; i < contents.size(); ++i) EXPECT_EQ(p.Header().Files[i]->BranchConverted, converted[i]) << i;
    for (int i : {3, 0, 1, 2, 3, 0})
      EXPECT_TRUE(project.Decoded(p, i) == contents[static_cast<size_t>(i)]) << p.Header().Files[i]->Name;
    // ls is a block of its own: converted, it is stored smaller than its bytes compress as they are.
    EXPECT_LT(p.Header().Files[0]->StoredSize, static_cast<int32_t>(LzmaCompress(ls).size()));
  }
}

// A block of several files converts its program images together where a trial of the whole
// block says so, and each reads back as it was.
TEST(BranchFilter, ABlockOfSeveralFilesConvertsItsImagesTogether) {
  const std::string bash = ReadWholeFile("/usr/bin/bash"), ls = ReadWholeFile("/usr/bin/ls");
  const std::string text = test::Pattern(100000, 5);
  TProject project;
  project.Payload("bash", bash);
  project.Payload("ls", ls);
  project.Payload("text", text);
  const fs::path file = project.Build(
      "[package]\ncompression = \"solid\"\n[target]\nask_folder = true\n[[files]]\nsource = \"ls\"\n"
      "[[files]]\nsource = \"text\"\n[[files]]\nsource = \"bash\"\n",
      TBuildOptions());
  TPackageFile p(file);
  const auto& files = p.Header().Files;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]->Compressed, kSolidFirst);
  EXPECT_EQ(files[2]->Compressed, kSolidNext);
  EXPECT_TRUE(files[0]->BranchConverted);
  EXPECT_FALSE(files[1]->BranchConverted);
  EXPECT_TRUE(files[2]->BranchConverted);
  const std::vector<std::string> contents = {ls, text, bash};
  for (int i : {2, 0, 1}) EXPECT_TRUE(project.Decoded(p, i) == contents[static_cast<size_t>(i)]) << files[i]->Name;
}

}  // namespace
}  // namespace sx::tools
