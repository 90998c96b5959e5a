// Microbenchmarks of the helper's two steps on its commonest path, over the
// live /proc: the scan for the running parent, next to the floor (list /proc,
// read every exe link), and the walk from the helper's executable up to the
// parent bundle. Besides, what one Info.plist can cost the scan: the worst
// lists the limits let through, and one they refuse.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <plist/plist.h>

#include <cstdlib>
#include <string>

#include "framework/objects.h"
#include "info_plist.h"
#include "plist_limits.h"
#include "os/os.h"
#include "proc_floor.h"

namespace {

constexpr char kParentBundleIdentifier[] = "com.pemdarix.Varnello";
// As deep as an install under a home folder.
constexpr char kHelperExecutable[] =
    "/home/someone/Applications/Varnello.app/Contents/Library/LoginItems/LoginHelper.app/Contents/MacOS/"
    "LoginHelper";
constexpr int kParentDepth = 7;

// Processes now listed in /proc, so that each figure says what it scanned.
double ProcessCount() {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  double count = 0;
  while (const dirent* entry = readdir(proc)) count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
  closedir(proc);
  return count;
}

void BM_RunningApplications(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<int> pids = platform::os::RunningApplications(kParentBundleIdentifier);
    found = pids.size();
    benchmark::DoNotOptimize(pids.data());
  }
  state.counters["processes"] = ProcessCount();
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_RunningApplications)->Unit(benchmark::kMicrosecond);

void BM_FloorScan(benchmark::State& state) {
  for (auto _ : state) {
    const long links = proc_floor_scan(nullptr, nullptr, nullptr);
    if (links < 0) {
      state.SkipWithError("/proc cannot be listed");
      break;
    }
    benchmark::DoNotOptimize(links);
  }
  state.counters["processes"] = ProcessCount();
}
BENCHMARK(BM_FloorScan)->Unit(benchmark::kMicrosecond);

void BM_ParentWalk(benchmark::State& state) {
  const std::string executable = kHelperExecutable;
  for (auto _ : state) {
    runtime::Ref<framework::FolderItem> item = framework::FolderItem::At(executable);
    for (int step = 0; step < kParentDepth && item; ++step) item = framework::Parent(item.get());
    benchmark::DoNotOptimize(item.get());
  }
}
BENCHMARK(BM_ParentWalk);

// An Info.plist with `extra` entries besides the identifier, as libplist
// writes it: entries of one value make a binary list reference one object.
std::string InfoPlist(bool binary, bool dictionary, std::size_t extra) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string(kParentBundleIdentifier));
  plist_t big = dictionary ? plist_new_dict() : plist_new_array();
  for (std::size_t i = 0; i < extra; ++i) {
    if (dictionary) {
      const std::string key = std::to_string(i);
      plist_dict_set_item(big, key.c_str(), plist_new_bool(1));
    } else {
      plist_array_append_item(big, plist_new_bool(1));
    }
  }
  plist_dict_set_item(root, "Big", big);
  char* bytes = nullptr;
  uint32_t length = 0;
  binary ? plist_to_bin(root, &bytes, &length) : plist_to_xml(root, &bytes, &length);
  std::string list(bytes, length);
  binary ? plist_to_bin_free(bytes) : plist_to_xml_free(bytes);
  plist_free(root);
  return list;
}

// Arguments: binary, dictionary (else an array), entries.
void BM_ParseInfoPlist(benchmark::State& state) {
  const std::string list = InfoPlist(state.range(0) != 0, state.range(1) != 0, state.range(2));
  bool accepted = false;
  for (auto _ : state) {
    accepted = platform::os::backend::ParseInfoPlist(list).has_value();
    benchmark::DoNotOptimize(accepted);
  }
  // A label, not counters: the CSV report wants the same counters in every run.
  state.SetLabel(std::string(accepted ? "accepted" : "refused") + ", " + std::to_string(list.size()) + " bytes");
}
// The most nodes accepted, in each form; then an array of 118,000 references
// to one object, which used to pass and take libplist tens of milliseconds.
constexpr std::int64_t kMostEntries = platform::os::backend::kMaxPlistNodes / 2 - 8;
BENCHMARK(BM_ParseInfoPlist)
    ->Args({0, 1, kMostEntries})
    ->Args({1, 1, kMostEntries})
    ->Args({0, 0, 2 * kMostEntries})
    ->Args({1, 0, 2 * kMostEntries})
    ->Args({1, 0, 118000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
