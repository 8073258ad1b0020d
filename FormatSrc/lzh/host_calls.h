// The module's copy of the host's callback table and one small wrapper per
// slot it calls. Prepare fills the copy; everything else calls through here.
#pragma once

#include <array>
#include <cstdint>

#include "decode/decode.h"
#include "host_interface.h"

namespace lzh {

extern std::array<std::uint8_t, callbacks::TableSize> HostCallbacks;

// The raw pointer in slot k (null when the host left it empty).
template <typename Fn>
inline Fn HostSlot(int slot) {
  return LoadField<Fn>(HostCallbacks.data(), callbacks::SlotOffset(slot));
}

bool HostIsSelected(const void* request, const char* name);
void HostCreatePath(const char* path);
std::int32_t HostAskOverwrite(char* path, std::int64_t size, std::uint32_t dosTime);
bool HostCheckBreak();
// Set when CheckBreak has said yes; cleared by whoever starts a step that
// must know whether a stop was asked during it.
extern bool BreakAsked;
void HostCancelAll();
void HostReportError(ERR_TYPES code, const char* name = nullptr, const WideChar* wideName = nullptr);
void HostBeginEntry(bool testing, const char* name);
void HostShowProgress(std::int64_t done, std::int64_t total);
void HostProcessData(const std::uint8_t* block, std::int64_t length);
char* HostGetNamePart(char* path);
bool HostPrepareDestName(char* path, bool directory);
std::uint32_t HostUnixTimeToDos(std::uint32_t unixTime);
void HostOnFileWritten(const char* path);  // skipped when the slot is null

// The host of an entry's decode: CheckBreak, ShowProgress with the
// extraction's progress (ProgressDone of ProgressTotal) and ProcessData,
// ReportError without a name.
EntryHost& ModuleEntryHost();

}  // namespace lzh
