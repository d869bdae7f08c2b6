/*
 * Turns what the kernel reports about this process (CPU affinity, cgroup files, rlimits, present
 * use) into a thread count and a memory budget. ProcessMemoryLimits pairs each limit with what
 * already counts against it, and RemainingMemory reduces the pairs to the one that leaves least.
 * WorkersWithin divides a TWorkLimits budget by the cost of one worker holding the largest job;
 * JobsWithin, given that worker count and the same memory figures, leaves the rest to the jobs in
 * flight. Nothing is kept between calls.
 */
#include "tools/resource_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "tools/manifest.h"  // EBadInput

namespace sx::tools {

namespace fs = std::filesystem;

unsigned CpusInMask(const cpu_set_t* set, size_t setSize) {
  const int n = CPU_COUNT_S(setSize, set);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

unsigned AvailableCpus() {
  // The mask grows with the machine: a fixed cpu_set_t holds 1,024 CPUs.
  for (size_t cpus = 1024; cpus <= (1u << 20); cpus *= 2) {
    const size_t size = CPU_ALLOC_SIZE(cpus);
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    if (sched_getaffinity(0, size, set.get()) == 0) return CpusInMask(set.get(), size);
    // EINVAL means the kernel's mask is larger than the buffer, so the size doubles (1,024, then
    // 2,048) and the call is repeated. Any other error falls through to the count of online CPUs,
    // which ignores affinity.
    if (errno != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

unsigned ChooseThreads(std::optional<unsigned> commandLine, const char* environment, std::optional<unsigned> manifest,
                       unsigned cpus) {
  std::optional<unsigned> chosen = commandLine;
  if (!chosen && environment && *environment) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(environment, &end, 10);
    // strtoul skips leading spaces and takes a sign, so "-1" would wrap around to a huge value;
    // asking for a digit first refuses both. *end catches "4x".
    if (*end || errno || value > 4096 || !std::isdigit(static_cast<unsigned char>(*environment)))
      throw EBadInput(std::string("SXPACK_THREADS=") + environment + ": is a number of threads (0: one per CPU)");
    chosen = static_cast<unsigned>(value);
  }
  if (!chosen) chosen = manifest;
  const unsigned ceiling = std::max(1u, cpus);
  // With 8 CPUs, 0 or no choice gives 8, 3 gives 3 and 16 gives 8. A 0 counts as chosen, so
  // --threads 0 still overrides the environment and the manifest.
  return !chosen || *chosen == 0 ? ceiling : std::min(*chosen, ceiling);
}

uint64_t ParseMemorySize(const std::string& text) {
  const auto bad = [&] {
    return EBadInput("memory size \"" + text + "\": is a number of bytes, or of K, M, G or T (1500M, 1.5G)");
  };
  size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    throw bad();
  }
  // stod has already thrown on empty text, so text[0] exists. The digit refuses what stod would
  // accept: leading spaces, a sign, "inf" and "nan".
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) throw bad();
  std::string unit = text.substr(used);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::pair<const char*, int> kUnits[] = {{"", 0}, {"B", 0}, {"K", 1}, {"M", 2}, {"G", 3}, {"T", 4}};
  for (const auto& [name, power] : kUnits) {
    const std::string base = name;
    // Only K to T take a further B or IB; the plain "B" has an entry of its own. For "1.5G" the
    // value is 1.5 and the power 3: 1.5 * 1024^3 = 1610612736.
    if (unit != base && (power == 0 || (unit != base + "B" && unit != base + "IB"))) continue;
    const double bytes = std::floor(value * std::pow(1024.0, power));
    // Compared as a double before the cast, because converting 2^64 or more to uint64_t is
    // undefined; 1.8e19 lies just below that. "0.5" floors to 0 and is refused.
    if (bytes < 1 || bytes >= 1.8e19) throw bad();
    return static_cast<uint64_t>(bytes);
  }
  throw bad();
}

namespace {

// A limit file's value; none for "max", for v1's "unlimited" (a page count near 2^63) and for
// a file that is not there.
std::optional<uint64_t> ReadLimitFile(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word) || word == "max") return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
  // A number too large for strtoull comes back as its maximum, so it counts as no limit too.
  if (*end || value >= (1ull << 62)) return std::nullopt;
  return value;
}

// The smallest limit in File of Folder and of the folders above it up to Root.
void ScanUp(const fs::path& root, fs::path folder, const char* file, std::optional<TMemoryLimit>& best) {
  std::error_code error;
  // A group of the host's namespace, not mounted here: the mount's own group is ours.
  if (!fs::is_directory(folder, error)) folder = root;
  for (;;) {
    const fs::path path = folder / file;
    // Strictly less: of equal limits the one found first stays, which within one walk is the
    // deepest group's.
    if (const std::optional<uint64_t> value = ReadLimitFile(path); value && (!best || *value < best->Bytes))
      best = TMemoryLimit{*value, "the cgroup's " + path.string()};
    // The second test ends the walk at "/" when a ".." in the group's path has led outside Root:
    // the parent of "/" is "/" again, so the loop would not end.
    if (folder == root || !folder.has_relative_path()) break;
    folder = folder.parent_path();
  }
}

}  // namespace

std::optional<TMemoryLimit> CgroupMemoryLimit(const fs::path& root, const std::string& selfCgroup) {
  std::optional<TMemoryLimit> best;
  std::istringstream lines(selfCgroup);
  for (std::string line; std::getline(lines, line);) {
    // hierarchy:controllers:path; v2 has hierarchy 0 and no controllers.
    const size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // The commas at both ends let ",memory," match a whole name anywhere in the list, and turn
    // v2's empty list into ",,".
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    // The group's path begins with a slash, and joining an absolute path to root would discard
    // root.
    const fs::path group = fs::path(line.substr(second + 1)).relative_path();
    if (line.compare(0, first, "0") == 0 && controllers == ",,")
      ScanUp(root, (root / group).lexically_normal(), "memory.max", best);
    else if (controllers.find(",memory,") != std::string::npos)
      ScanUp(root / "memory", (root / "memory" / group).lexically_normal(), "memory.limit_in_bytes", best);
  }
  return best;
}

std::optional<TMemoryLimit> RemainingMemory(const std::vector<TCountedLimit>& limits) {
  std::optional<TMemoryLimit> least;
  for (const TCountedLimit& l : limits) {
    // Use above the limit leaves 0 instead of wrapping around. A limit of 4 GiB with 3 in use
    // leaves 1 and wins over 2 GiB with 0.5 in use, which leaves 1.5. A 0 here means that nothing
    // is left, whereas a TWorkLimits::Memory of 0 means no bound.
    const uint64_t left = l.Limit.Bytes > l.Used ? l.Limit.Bytes - l.Used : 0;
    if (!least || left < least->Bytes) least = TMemoryLimit{left, l.Limit.Source};
  }
  return least;
}

std::vector<TCountedLimit> ProcessMemoryLimits(std::optional<uint64_t> option) {
  // /proc/self/statm: pages of the address space, resident, shared, text, libraries, data + stack.
  const uint64_t page = static_cast<uint64_t>(std::max(1L, sysconf(_SC_PAGESIZE)));
  uint64_t space = 0, resident = 0, data = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    unsigned long long v[3] = {};
    // Skipped %*u fields do not count, so 3 is a full match. On failure the uses stay 0 and the
    // limits are taken as wholly free.
    if (std::fscanf(f, "%llu %llu %*u %*u %*u %llu", &v[0], &v[1], &v[2]) == 3)
      space = v[0] * page, resident = v[1] * page, data = v[2] * page;
    std::fclose(f);
  }
  std::vector<TCountedLimit> limits;
  std::ifstream self("/proc/self/cgroup");
  const std::string selfCgroup((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  if (std::optional<TMemoryLimit> cgroup = CgroupMemoryLimit("/sys/fs/cgroup", selfCgroup))
    limits.push_back({*cgroup, resident});
  rlimit r{};
  if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
    limits.push_back({{r.rlim_cur, "RLIMIT_AS (ulimit -v)"}, space});
  if (getrlimit(RLIMIT_DATA, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
    limits.push_back({{r.rlim_cur, "RLIMIT_DATA (ulimit -d)"}, data});
  if (option) {
    limits.push_back({{*option, "--memory " + MemoryText(*option)}, resident});
  } else {
    const long pages = sysconf(_SC_PHYS_PAGES);
    if (pages > 0)
      limits.push_back(
          {{static_cast<uint64_t>(pages) * page / 2, "half of the machine's memory (--memory sets it)"}, resident});
  }
  return limits;
}

unsigned WorkersWithin(const TWorkLimits& limits, const std::vector<uint64_t>& memory, const std::string& what,
                       uint64_t perWorker) {
  unsigned workers = static_cast<unsigned>(
      std::min<size_t>(limits.Threads ? limits.Threads : AvailableCpus(), std::max<size_t>(1, memory.size())));
  if (!limits.Memory || memory.empty()) return workers;
  const uint64_t largest = *std::max_element(memory.begin(), memory.end());
  // Reckons as if each worker held the largest job at once. With 1000 MiB, a largest job of 100
  // and 16 per worker, one is 100 + 16 + 72 = 188 MiB, so at most 5 workers run. The check below
  // keeps the quotient at 1 or more.
  const uint64_t one = largest + perWorker + kWorkerReserve;
  if (one > limits.Memory)
    throw EBadInput(what + " need " + MemoryText(one) + ", and " +
                    (limits.MemorySource.empty() ? "the memory limit" : limits.MemorySource) + " leaves them " +
                    MemoryText(limits.Memory) + ": raise the limit (or pack the files file by file)");
  return static_cast<unsigned>(std::min<uint64_t>(workers, limits.Memory / one));
}

TMemoryBound JobsWithin(const TWorkLimits& limits, unsigned workers, const std::vector<uint64_t>& memory,
                        uint64_t perWorker) {
  if (!limits.Memory) return {};
  const uint64_t kept = static_cast<uint64_t>(workers) * (perWorker + kWorkerReserve);
  // At least 1, since 0 Bytes would mean no bound. In the example of WorkersWithin, 5 workers keep
  // 5 * 88 = 440 MiB and leave 560 to the jobs. Cost refers to the caller's vector, which must
  // outlive the returned bound.
  return {limits.Memory > kept ? limits.Memory - kept : 1, [&memory](size_t j) { return memory[j]; }};
}

std::string MemoryText(uint64_t bytes) {
  char text[32];
  if (bytes >= (1ull << 30))
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
  else
    std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / (1ull << 20));
  return text;
}

}  // namespace sx::tools
