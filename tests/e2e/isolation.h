// Keeps each scenario away from the rest of the machine. The helper looks at
// every process of the user, so another "com.pemdarix.Varnello" (a
// benchmark, a parallel test) would change its answer. A scenario therefore
// runs as init of its own PID namespace with its own /proc, where it sees
// only what it started itself; where the system allows no namespaces, it runs
// unisolated but one at a time, under a lock all these tests of the user take.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

enum class Isolation {
  kNamespaces,  // own PID and mount namespaces (and a user one unless root)
  kSerialised,  // none available: unisolated, under the user's lock
};

// Decided once per process, by trying, and reported on standard output.
// LOGINHELPER_E2E_NO_NAMESPACES=1 forces kSerialised, to exercise it.
Isolation CurrentIsolation();

// Runs `scenario` in a child process set up as CurrentIsolation() says; the
// GoogleTest failures it records are reported by the calling test. Every
// process the scenario leaves is killed and reaped before this returns; a
// scenario that runs longer than `timeout` is killed and fails the test.
void RunScenario(const std::function<void()>& scenario,
                 std::chrono::seconds timeout = std::chrono::seconds(60));

// Inside a scenario: the live processes whose parent is the scenario, which
// receives every orphan (as namespace init or as subreaper), in pid order.
std::vector<pid_t> LiveChildren();

// Inside a scenario isolated in namespaces: mounts an empty tmpfs (mode
// 1777) of its own on /tmp, so that what the helper makes there is the
// scenario's alone and can be seen, and mounts each folder of `keep` (the
// test's own folder, the build tree: either may lie under /tmp) back at its
// path. False, changing nothing, when the scenario is not isolated.
bool GivePrivateTmp(const std::vector<std::string>& keep);

// Inside a scenario: kills every child, and the children's children as they
// are handed over, and reaps them all. Bounded: fails the test after 15 s.
void KillChildren();

}  // namespace e2e
