/*
 * Gives each host callback in use a typed wrapper that loads its pointer from HostCallbacks on
 * every call, checks it for null and fills in the fixed arguments. The table starts zeroed, so
 * before Prepare copies the host's table in, every wrapper takes its null path. ModuleEntryHost
 * offers some of these wrappers to an entry's decode as an EntryHost and keeps ProgressDone
 * counting.
 */
#include "host_calls.h"

#include "module_state.h"

namespace lzh {

std::array<std::uint8_t, callbacks::TableSize> HostCallbacks{};

namespace cb = callbacks;

// A slot the host left null is never called; the module acts as if the host
// gave the neutral answer (not selected, no stop, keep the default path).

bool HostIsSelected(const void* request, const char* name) {
  auto fn = HostSlot<cb::IsSelectedFn>(cb::IsSelected);
  return fn != nullptr && fn(request, name, 0) != 0;
}

void HostCreatePath(const char* path) {
  if (auto fn = HostSlot<cb::CreatePathFn>(cb::CreatePath)) fn(path);
}

std::int32_t HostAskOverwrite(char* path, std::int64_t size, std::uint32_t dosTime) {
  auto fn = HostSlot<cb::AskOverwriteFn>(cb::AskOverwrite);
  // The host is told that path has room for 2048 bytes, so callers must pass a buffer that large.
  // The fallback 0 is neither AnswerCancel nor AnswerSkip.
  return fn != nullptr ? fn(path, 0, 2048, size, dosTime, 0) : 0;
}

bool BreakAsked = false;

bool HostCheckBreak() {
  auto fn = HostSlot<cb::CheckBreakFn>(cb::CheckBreak);
  const bool stop = fn != nullptr && fn() != 0;
  // A later no does not erase an earlier yes, while the return value is this call's answer alone.
  BreakAsked = BreakAsked || stop;
  return stop;
}

void HostCancelAll() {
  if (auto fn = HostSlot<cb::CancelAllFn>(cb::CancelAll)) fn();
}

void HostReportError(ERR_TYPES code, const char* name, const WideChar* wideName) {
  if (auto fn = HostSlot<cb::ReportErrorFn>(cb::ReportError)) fn(code, name, wideName);
}

void HostBeginEntry(bool testing, const char* name) {
  if (auto fn = HostSlot<cb::BeginEntryFn>(cb::BeginEntry)) fn(testing ? 1 : 0, name, 0);
}

void HostShowProgress(std::int64_t done, std::int64_t total) {
  if (auto fn = HostSlot<cb::ShowProgressFn>(cb::ShowProgress)) fn(0, done, total);
}

void HostProcessData(const std::uint8_t* block, std::int64_t length) {
  if (auto fn = HostSlot<cb::ProcessDataFn>(cb::ProcessData)) fn(block, length);
}

char* HostGetNamePart(char* path) {
  auto fn = HostSlot<cb::GetNamePartFn>(cb::GetNamePart);
  // Callers must be ready for null, the result when the slot is empty.
  return fn != nullptr ? fn(path) : nullptr;
}

bool HostPrepareDestName(char* path, bool directory) {
  auto fn = HostSlot<cb::PrepareDestNameFn>(cb::PrepareDestName);
  // An empty slot counts as success and leaves path unchanged; 16 is the directory attribute bit.
  return fn == nullptr || fn(path, 0, directory ? 16 : 0, 2048) != 0;
}

std::uint32_t HostUnixTimeToDos(std::uint32_t unixTime) {
  auto fn = HostSlot<cb::UnixTimeToDosFn>(cb::UnixTimeToDos);
  return fn != nullptr ? fn(unixTime, 0) : 0;
}

void HostOnFileWritten(const char* path) {
  if (auto fn = HostSlot<cb::OnFileWrittenFn>(cb::OnFileWritten)) fn(path, 0);
}

namespace {

class ModuleHost final : public EntryHost {
 public:
  bool CheckBreak() override { return HostCheckBreak(); }
  void HandOn(const std::uint8_t* data, std::uint32_t count) override {
    // Added before the report, so progress includes the block about to be handed on: blocks of
    // 8192 and 1808 bytes report 8192, then 10000. Nothing here resets the count between entries.
    ProgressDone += count;
    HostShowProgress(ProgressDone, ProgressTotal);
    HostProcessData(data, count);
  }
  void ReportError(ERR_TYPES error) override { HostReportError(error); }
};

}  // namespace

EntryHost& ModuleEntryHost() {
  static ModuleHost host;
  return host;
}

}  // namespace lzh
