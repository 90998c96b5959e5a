/*
 * Records each call of the scripted platform and raises the failures a test has scripted. Enter
 * appends the call, notifies onCall, then matches a RaiseOn entry by operation name, the text
 * before any '('.
 */
#include "support/scripted_platform.h"

#include <algorithm>

namespace testing_support {

void ScriptedPlatform::RaiseOn(const std::string& operation, int nth, const ClassRecord* cls) {
  // A later RaiseOn for the same operation replaces the earlier one.
  raises_[operation] = {nth, cls};
}

namespace {
std::string OperationOf(const std::string& call) { return call.substr(0, call.find('(')); }
}  // namespace

int ScriptedPlatform::CountOf(const std::string& operation) const {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&](const std::string& call) { return OperationOf(call) == operation; }));
}

void ScriptedPlatform::Enter(std::string call) {
  calls.push_back(call);
  std::string operation = OperationOf(call);
  if (onCall) onCall(operation);
  auto raise = raises_.find(operation);
  if (raise == raises_.end()) return;
  auto [nth, cls] = raise->second;
  // The count includes the call just recorded, so nth 2 raises on the second call only; 0 raises
  // on every call.
  if (nth != 0 && nth != CountOf(operation)) return;
  // The exception is kept in `raised` before being raised, so the test can inspect it afterwards.
  raised.push_back(RuntimeException::Make(cls, "scripted failure of " + operation));
  runtime::Raise(raised.back());
}

std::vector<std::string> Only(const std::vector<std::string>& calls, const std::vector<std::string>& operations) {
  std::vector<std::string> kept;
  for (const std::string& call : calls) {
    std::string name = OperationOf(call);
    if (std::find(operations.begin(), operations.end(), name) != operations.end()) kept.push_back(call);
  }
  return kept;
}

}  // namespace testing_support
