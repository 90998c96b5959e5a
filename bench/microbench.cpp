// Microbenchmarks of the helper's two steps on its commonest path, over the
// live /proc: the scan for the running parent, next to the floor (list /proc,
// read every exe link), and the walk from the helper's executable up to the
// parent bundle.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdlib>
#include <string>

#include "framework/objects.h"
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

}  // namespace

BENCHMARK_MAIN();
