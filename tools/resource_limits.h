// What a build may take of the machine it runs on: the CPUs this process may run on and the
// memory its limits leave it, so that sxpack fits a container or a CI job's slot.
#pragma once

#include <sched.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sx::tools {

// The CPUs set in an affinity mask of SetSize bytes (as sched_getaffinity fills it), at least 1.
unsigned CpusInMask(const cpu_set_t* set, size_t setSize);

// The CPUs this process may run on (its affinity: taskset, a container's cpuset).
unsigned AvailableCpus();

// The encoder threads of a build: the command line's --threads, else SXPACK_THREADS (Environment,
// null when unset), else the manifest's [package] threads, else one per CPU; never more than
// Cpus, since more threads than CPUs only add memory. 0 anywhere means "one per CPU". A value of
// SXPACK_THREADS that is no number raises EBadInput.
unsigned ChooseThreads(std::optional<unsigned> commandLine, const char* environment, std::optional<unsigned> manifest,
                       unsigned cpus);

// "1500M", "1.5G", "2GiB", "800000000": bytes (K, M, G and T count by 1024, with or without B or
// iB after them). Raises EBadInput for anything else and for 0.
uint64_t ParseMemorySize(const std::string& text);

// A bound on the memory of this process and what sets it, for the message that names it.
struct TMemoryLimit {
  uint64_t Bytes = 0;
  std::string Source;
};

// The smallest memory limit of the cgroup that SelfCgroup (the text of /proc/self/cgroup) names,
// and of the groups above it, read below Root (/sys/fs/cgroup): memory.max of cgroup v2,
// memory.limit_in_bytes of v1 (under Root/memory). None when no group sets one.
std::optional<TMemoryLimit> CgroupMemoryLimit(const std::filesystem::path& root, const std::string& selfCgroup);

// What the build may still allocate: each limit less what the process holds of it already
// (Used), the smallest of them. Limits is the process's own (cgroup, RLIMIT_AS, RLIMIT_DATA, the
// --memory option), each with what it counts in use.
struct TCountedLimit {
  TMemoryLimit Limit;
  uint64_t Used = 0;
};
std::optional<TMemoryLimit> RemainingMemory(const std::vector<TCountedLimit>& limits);

// This process's limits as RemainingMemory takes them: the cgroup's and the resident memory,
// RLIMIT_AS and the address space, RLIMIT_DATA and the data segment, Option (--memory) and the
// resident memory; without Option, also half of the machine's memory, which others share.
std::vector<TCountedLimit> ProcessMemoryLimits(std::optional<uint64_t> option);

// What the compressors of one build may take: Threads workers (0: one per CPU this process may
// use) and Memory bytes in all (0: no bound), which MemorySource names in an error.
struct TWorkLimits {
  unsigned Threads = 0;
  uint64_t Memory = 0;
  std::string MemorySource;
};

// A bound on what the jobs in flight (started, not yet handed on) hold together: Cost(j) for job
// j, at most Bytes in all (0: no bound). A job that alone costs more still runs, by itself: its
// caller says beforehand whether it fits.
struct TMemoryBound {
  uint64_t Bytes = 0;
  std::function<uint64_t(size_t)> Cost;
};

// What a worker thread takes besides its jobs: its stack and the arena that the allocator
// reserves for it, both counted by RLIMIT_AS.
inline constexpr uint64_t kWorkerReserve = 72u << 20;

// The workers for jobs that hold Memory[j] each, and PerWorker what each worker keeps for
// itself (its compressor): Limits.Threads (never more than there are jobs), fewer where the
// largest job would not fit beside the others. EBadInput when not even one worker with the
// largest job fits, naming What the memory is for and the limit.
unsigned WorkersWithin(const TWorkLimits& limits, const std::vector<uint64_t>& memory, const std::string& what,
                       uint64_t perWorker = 0);

// The bound for those jobs on Workers workers: what Limits.Memory leaves beside the workers.
TMemoryBound JobsWithin(const TWorkLimits& limits, unsigned workers, const std::vector<uint64_t>& memory,
                        uint64_t perWorker = 0);

// Bytes as a person reads them: "1.5 GiB", "620 MiB".
std::string MemoryText(uint64_t bytes);

}  // namespace sx::tools
