// What a build may take of its machine: threads from the CPU affinity, memory from the process's
// limits, the same bytes whatever either allows, and a clear error when one encoder cannot fit.
#include <sched.h>

#include <fstream>

#include "tests/tools/sxpack_fixture.h"
#include "tools/resource_limits.h"
#include "tools/solid_lzma.h"

namespace sx::tools {

namespace {

// A mask of Cpus CPUs (allocated, as masks beyond 1,024 CPUs are) with the CPUs of Set in it.
struct TMask {
  explicit TMask(size_t cpus, std::initializer_list<int> set) : size(CPU_ALLOC_SIZE(cpus)), mask(CPU_ALLOC(cpus)) {
    CPU_ZERO_S(size, mask);
    for (int cpu : set) CPU_SET_S(static_cast<size_t>(cpu), size, mask);
  }
  ~TMask() { CPU_FREE(mask); }
  size_t size;
  cpu_set_t* mask;
};

}  // namespace

TEST(BuildLimits, TheThreadsComeFromTheCommandLineTheEnvironmentTheManifestThenTheAffinity) {
  struct Case {
    std::initializer_list<int> affinity;
    std::optional<unsigned> commandLine;
    const char* environment;
    std::optional<unsigned> manifest;
    unsigned expected;
  };
  const std::optional<unsigned> none;
  const Case cases[] = {
      {{8}, none, nullptr, none, 1},           // taskset -c 8 on a machine of 16
      {{0, 1, 2, 3}, none, nullptr, none, 4},  // a container's cpuset
      {{1500, 1501}, none, nullptr, none, 2},  // beyond the 1,024 CPUs of a fixed mask
      {{}, none, nullptr, none, 1},            // an empty mask still builds
      {{0, 1, 2, 3}, 2u, "3", 1u, 2},          // the command line wins
      {{0, 1, 2, 3}, none, "3", 1u, 3},        // then the environment
      {{0, 1, 2, 3}, none, "", 1u, 1},         // an empty variable is none
      {{0, 1, 2, 3}, none, nullptr, 2u, 2},    // then the manifest
      {{0, 1}, 8u, nullptr, none, 2},          // never more than the CPUs
      {{0, 1}, none, "16", none, 2},           //
      {{0, 1, 2}, 0u, "1", 1u, 3},             // 0: one per CPU
  };
  for (const Case& c : cases) {
    const TMask mask(2048, c.affinity);
    EXPECT_EQ(ChooseThreads(c.commandLine, c.environment, c.manifest, CpusInMask(mask.mask, mask.size)), c.expected)
        << c.affinity.size() << " CPUs, environment " << (c.environment ? c.environment : "unset");
  }
  for (const char* bad : {"two", "-1", "4x", "99999"})
    EXPECT_THROW(ChooseThreads(std::nullopt, bad, std::nullopt, 4), EBadInput) << bad;
}

TEST(BuildLimits, MemorySizesAreBytesOrBinaryUnits) {
  const std::pair<const char*, uint64_t> good[] = {
      {"800000000", 800000000}, {"1500M", 1500ull << 20}, {"1.5G", 3ull << 29},   {"2GiB", 2ull << 30},
      {"64k", 64 << 10},        {"1T", 1ull << 40},       {"512MB", 512ull << 20}};
  for (const auto& [text, bytes] : good) EXPECT_EQ(ParseMemorySize(text), bytes) << text;
  for (const char* bad : {"", "0", "M", "-1G", "1.5X", "1 G", "inf", "1GG"})
    EXPECT_THROW(ParseMemorySize(bad), EBadInput) << bad;
}

// A cgroup tree as the kernel shows it, given as a folder: the limit of the process's group or of
// any group above it, v2 or v1, the smallest where several are set.
TEST(BuildLimits, TheCgroupsLimitIsTheSmallestOnTheWayUp) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // below the mount, and their text
    std::string selfCgroup;
    std::optional<uint64_t> expected;
    std::string source;  // below the mount
  };
  const Case cases[] = {
      {"v2, the group's own",
       {{"ci/job/memory.max", "1073741824\n"}, {"ci/memory.max", "max\n"}},
       "0::/ci/job\n",
       1073741824,
       "ci/job/memory.max"},
      {"v2, a parent's smaller one",
       {{"ci/job/memory.max", "max\n"}, {"ci/memory.max", "536870912\n"}},
       "0::/ci/job\n",
       536870912,
       "ci/memory.max"},
      {"v2, a container's namespace: its group is the mount's own",
       {{"memory.max", "2147483648\n"}},
       "0::/\n",
       2147483648,
       "memory.max"},
      {"v2, unlimited", {{"ci/memory.max", "max\n"}}, "0::/ci\n", std::nullopt, ""},
      {"v1, a parent's limit and the group's unlimited one",
       {{"memory/docker/abc/memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory/docker/memory.limit_in_bytes", "805306368\n"}},
       "12:cpuset:/docker/abc\n4:memory:/docker/abc\n",
       805306368,
       "memory/docker/memory.limit_in_bytes"},
      {"v1, a group of the host's namespace that is not mounted here",
       {{"memory/memory.limit_in_bytes", "268435456\n"}},
       "4:cpu,memory:/docker/abc\n",
       268435456,
       "memory/memory.limit_in_bytes"},
      {"hybrid: v1's memory and v2's group",
       {{"memory/job/memory.limit_in_bytes", "300000000\n"}, {"job/memory.max", "400000000\n"}},
       "4:memory:/job\n0::/job\n",
       300000000,
       "memory/job/memory.limit_in_bytes"},
      {"no memory controller", {}, "1:name=systemd:/\n", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    TTempDir dir;
    const fs::path root = dir.Path();
    for (const auto& [name, text] : c.files) {
      fs::create_directories((root / name).parent_path());
      WriteWholeFile((root / name).string(), text);
    }
    const std::optional<TMemoryLimit> limit = CgroupMemoryLimit(root, c.selfCgroup);
    ASSERT_EQ(limit.has_value(), c.expected.has_value()) << c.what;
    if (!limit) continue;
    EXPECT_EQ(limit->Bytes, *c.expected) << c.what;
    EXPECT_EQ(limit->Source, "the cgroup's " + (root / c.source).string()) << c.what;
  }
}

TEST(BuildLimits, WhatIsLeftIsTheSmallestLimitLessWhatItCountsInUse) {
  const std::vector<TCountedLimit> limits = {
      {{1000, "the cgroup's memory.max"}, 100}, {{1200, "RLIMIT_AS (ulimit -v)"}, 400}, {{5000, "--memory"}, 100}};
  const std::optional<TMemoryLimit> left = RemainingMemory(limits);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Bytes, 800u);
  EXPECT_EQ(left->Source, "RLIMIT_AS (ulimit -v)");
  EXPECT_EQ(RemainingMemory({{{100, "--memory"}, 300}})->Bytes, 0u);
  EXPECT_FALSE(RemainingMemory({}));
}

// The bytes come from the files alone: one thread or many, memory for one encoder or for all.
TEST(BuildLimits, TheThreadsAndTheMemoryChangeNoByte) {
  TProject project;
  for (int i = 0; i < 12; ++i) project.Payload("f" + std::to_string(i) + ".bin", test::Pattern(50000 + 977 * i, i));
  std::string files;
  for (int i = 0; i < 12; ++i) files += "[[files]]\nsource = \"f" + std::to_string(i) + ".bin\"\n";
  for (const char* compression : {"file", "solid"}) {
    const std::string toml =
        std::string("[package]\ncompression = \"") + compression + "\"\n[target]\nask_folder = true\n" + files;
    const bool solid = compression == std::string("solid");
    // Room for exactly one worker and one job in flight.
    const uint64_t one =
        kWorkerReserve + (solid ? SolidStreamMemory(65536) : kCompressorMemory + 2 * 32768 + (64u << 10)) + 1;
    struct Limits {
      unsigned threads;
      uint64_t memory;
    };
    std::string first;
    for (const Limits& l : {Limits{1, 0}, Limits{8, 0}, Limits{8, one}, Limits{3, 3 * one}}) {
      TBuildOptions options;
      options.SolidStreamSize = 65536;
      options.BlockSize = 32768;
      options.Limits = {l.threads, l.memory, "--memory"};
      const std::string bytes = ReadWholeFile(project.Build(toml, options).string());
      if (first.empty()) first = bytes;
      EXPECT_EQ(bytes, first) << compression << ", " << l.threads << " threads, memory " << l.memory;
    }
    TPackageFile p(project.dir.File("package.dll"));
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(project.Decoded(p, i), test::Pattern(50000 + 977 * i, i)) << compression << " file " << i;
  }
}

// A limit that leaves too little for one encoder stops the build before it reads a file, naming
// what the encoder needs and the limit; a limit that leaves enough builds the same package.
TEST_F(SxpackCli, ALimitTooSmallForOneEncoderIsAClearError) {
  project.Payload("a.bin", test::Pattern(1 << 20, 1));
  project.Payload("b.bin", test::Pattern(1 << 20, 2));
  const std::string manifest = project
                                   .Manifest(
                                       "[package]\ncompression = \"solid\"\n[target]\nask_folder = true\n"
                                       "[[files]]\nsource = \"a.bin\"\n[[files]]\nsource = \"b.bin\"\n")
                                   .string();
  struct Case {
    std::string prefix, options;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"", "--memory 60M", 1, "and --memory 60 MiB leaves them"},
      {"ulimit -v 90000 && exec ", "", 1, "and RLIMIT_AS (ulimit -v) leaves them"},
      {"", "--memory 250M --threads 2", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string out = project.dir.File("out.dll");
    fs::remove(out);
    auto [code, text] = Output("build " + manifest + " --module-only -o " + out + " " + c.options,
                               "sh -c '" + c.prefix + SX_SXPACK_PATH + " \"$@\"' sxpack");
    EXPECT_EQ(code, c.code) << c.prefix << c.options << ": " << text;
    EXPECT_EQ(fs::exists(out), c.code == 0) << c.prefix << c.options;
    if (c.code) {
      EXPECT_TRUE(Has(text, "a solid stream's LZMA encoder and buffers need ")) << text;
      EXPECT_TRUE(Has(text, c.message)) << text;
    }
  }
}

// The default follows the CPUs this process may run on (a child inherits its parent's mask).
TEST_F(SxpackCli, OneCpuOfAffinityMeansOneCompressorThread) {
  project.Payload("a.bin", "payload");
  const std::string manifest =
      project.Manifest("[package]\nthreads = 6\n[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n").string();
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  auto [code, out] =
      Output("-v build " + manifest + " --module-only -o " + project.dir.File("out.dll") + " --threads 8");
  auto [envCode, envOut] = Output("-v build " + manifest + " --module-only -o " + project.dir.File("out.dll"),
                                  "SXPACK_THREADS=4 " SX_SXPACK_PATH);
  sched_setaffinity(0, sizeof before, &before);
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(Has(out, "compressor threads: at most 1;")) << out;
  EXPECT_EQ(envCode, 0) << envOut;
  EXPECT_TRUE(Has(envOut, "compressor threads: at most 1;")) << envOut;
  std::tie(code, out) = Output("build " + manifest + " --module-only -o " + project.dir.File("out.dll"),
                               "SXPACK_THREADS=many " SX_SXPACK_PATH);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "SXPACK_THREADS=many: is a number of threads")) << out;
  WriteWholeFile(manifest, "[package]\nthreads = -2\n[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n");
  std::tie(code, out) = Output("build " + manifest + " --module-only -o " + project.dir.File("out.dll"));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "threads is the number of threads")) << out;
}

}  // namespace sx::tools
