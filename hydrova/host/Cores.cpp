#include "hydrova/host/Cores.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "hydrova/host/detail/Cores.hpp"

namespace Hydrova::Host {

namespace detail {

namespace {

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::int64_t> wholeNumber(std::string_view s) {
  s = trimmed(s);
  std::int64_t v = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int> coresOf(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const std::int64_t cores = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<int>(std::min<std::int64_t>(cores, 1 << 20));
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t at = s.find(by, from);
    parts.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

bool hasToken(std::string_view list, std::string_view token) {
  const auto tokens = split(list, ',');
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// mountinfo writes space, tab, newline and backslash in paths as \ and three octal digits.
std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string_view digits = s.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

struct CgroupMount {
  std::string root;        // the group the mount shows at its mount point
  std::string mountPoint;
  bool v2 = false;
  bool cpuController = false;  // v1: the hierarchy has the cpu controller
};

std::vector<CgroupMount> cgroupMounts(std::string_view mountinfo) {
  // "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - FSTYPE SOURCE SUPEROPTIONS"
  std::vector<CgroupMount> mounts;
  for (std::string_view line : split(mountinfo, '\n')) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const auto before = split(line.substr(0, dash), ' ');
    const auto after = split(line.substr(dash + 3), ' ');
    if (before.size() < 5 || after.empty()) continue;
    CgroupMount m{unescaped(before[3]), unescaped(before[4])};
    if (after[0] == "cgroup2") {
      m.v2 = true;
    } else if (after[0] == "cgroup" && after.size() >= 3 && hasToken(after[2], "cpu")) {
      m.cpuController = true;
    } else {
      continue;
    }
    mounts.push_back(std::move(m));
  }
  return mounts;
}

// The folder of group `path` under the mount, and its ancestors up to the mount point.
std::vector<std::string> groupFolders(const CgroupMount& m, const std::string& path) {
  std::string relative;
  if (m.root == "/")
    relative = path;
  else if (path.compare(0, m.root.size(), m.root) == 0 &&
           (path.size() == m.root.size() || path[m.root.size()] == '/'))
    relative = path.substr(m.root.size());
  // else the mount shows another part of the hierarchy: only its top is known to apply.
  std::string folder = m.mountPoint;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  const std::size_t top = folder.size();
  folder += relative;
  while (folder.size() > top && folder.back() == '/') folder.pop_back();
  std::vector<std::string> folders{folder};
  while (folder.size() > top) {
    folder.resize(std::max(folder.rfind('/'), top));
    folders.push_back(folder);
  }
  return folders;
}

}  // namespace

int affinityCores() {
#if defined(__EMSCRIPTEN__)
  return 0;  // no affinity masks in a browser
#else
  // Masks larger than the fixed cpu_set_t for machines with more than 1024 CPUs.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 22); cpus *= 2) {
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set.get()) == 0) return CPU_COUNT_S(size, set.get());
    if (errno != EINVAL) return 0;
  }
  return 0;
#endif
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::optional<int> coresOfCpuMax(std::string_view text) {
  const auto parts = split(trimmed(text), ' ');
  if (parts.size() != 2 || parts[0] == "max") return std::nullopt;
  const auto quota = wholeNumber(parts[0]), period = wholeNumber(parts[1]);
  if (!quota || !period) return std::nullopt;
  return coresOf(*quota, *period);
}

std::optional<int> coresOfCfsQuota(std::string_view quota, std::string_view period) {
  const auto q = wholeNumber(quota), p = wholeNumber(period);
  if (!q || !p) return std::nullopt;
  return coresOf(*q, *p);
}

std::optional<int> quotaCores(const FileReader& read) {
  const auto groups = read("/proc/self/cgroup");
  const auto mountinfo = read("/proc/self/mountinfo");
  if (!groups || !mountinfo) return std::nullopt;
  const std::vector<CgroupMount> mounts = cgroupMounts(*mountinfo);
  std::optional<int> least;
  const auto take = [&](std::optional<int> cores) {
    if (cores && (!least || *cores < *least)) least = cores;
  };
  // "ID:CONTROLLERS:PATH"; v2's line is "0::PATH".
  for (std::string_view line : split(*groups, '\n')) {
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(trimmed(line.substr(second + 1)));
    const bool v2 = line.substr(0, first) == "0" && controllers.empty();
    if (!v2 && !hasToken(controllers, "cpu")) continue;
    for (const CgroupMount& m : mounts) {
      if (m.v2 != v2 || (!v2 && !m.cpuController)) continue;
      for (const std::string& folder : groupFolders(m, path)) {
        if (v2) {
          if (const auto text = read(folder + "/cpu.max")) take(coresOfCpuMax(*text));
        } else {
          const auto quota = read(folder + "/cpu.cfs_quota_us"), period = read(folder + "/cpu.cfs_period_us");
          if (quota && period) take(coresOfCfsQuota(*quota, *period));
        }
      }
    }
  }
  return least;
}

}  // namespace detail

int availableCores() {
#if defined(__EMSCRIPTEN__)
  // A browser has neither affinity masks nor control groups to read: the cores it reports.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
#endif
  int cores = detail::affinityCores();
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  if (const auto quota = detail::quotaCores()) cores = std::min(cores > 0 ? cores : *quota, *quota);
  return std::max(1, cores);
}

}  // namespace Hydrova::Host
