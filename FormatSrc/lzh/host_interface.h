// The boundary between the Vondrel host and the LZH format module: the five
// exported functions, the host's records as byte offsets, the callback table
// and the error codes. The module, the tests and lzhost all use this header.
//
// Host records are packed and the callback slots are unaligned (4 + 8k), so
// every field is read and written through the accessors below, never by
// casting a struct over host memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define LZH_EXPORT extern "C" __declspec(dllexport)
#else
#define LZH_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace lzh {

// Error codes handed to ReportError.
enum ERR_TYPES : std::int32_t {
  ERR_CRC = 0,      // with the entry's path
  ERR_OPEN = 1,     // with the archive's narrow and wide names
  ERR_DATA = 4,     // no name
  ERR_MEMORY = 5,   // no name
  ERR_WRITE = 7,    // no name
  ERR_METHOD = 8,   // with the entry's path
  ERR_CREATE = 10,  // with the entry's path
};

// Wide names are UTF-16 on every platform.
using WideChar = char16_t;

// ---------------------------------------------------------------------------
// Callback table: 528 bytes; slot k is a function pointer at offset 4 + 8k.
namespace callbacks {
constexpr std::size_t TableSize = 528;
constexpr std::size_t SlotOffset(int k) { return 4 + 8 * static_cast<std::size_t>(k); }

using IsSelectedFn = std::uint8_t (*)(const void* request, const char* name, std::intptr_t zero);
using CreatePathFn = void (*)(const char* path);
using AskOverwriteFn = std::int32_t (*)(char* path, std::intptr_t zero, std::int32_t bufferSize,
                                        std::int64_t size, std::uint32_t dosTime, std::intptr_t zero2);
using CheckBreakFn = std::uint8_t (*)();
using CancelAllFn = void (*)();
using ReportErrorFn = void (*)(std::int32_t code, const char* name, const WideChar* wideName);
using BeginEntryFn = void (*)(std::int32_t testing, const char* name, std::intptr_t zero);
using ShowProgressFn = void (*)(std::intptr_t zero, std::int64_t done, std::int64_t total);
using ProcessDataFn = void (*)(const std::uint8_t* block, std::int64_t length);
using GetNamePartFn = char* (*)(char* path);
using PrepareDestNameFn = std::uint8_t (*)(char* path, std::intptr_t zero, std::int32_t attribute,
                                           std::int32_t bufferSize);
using UnixTimeToDosFn = std::uint32_t (*)(std::uint32_t unixTime, std::intptr_t zero);
using OnFileWrittenFn = void (*)(const char* path, std::intptr_t zero);

enum Slot : int {
  IsSelected = 0,
  CreatePath = 1,
  AskOverwrite = 4,
  CheckBreak = 7,
  CancelAll = 8,
  ReportError = 9,
  BeginEntry = 10,
  ShowProgress = 11,
  ProcessData = 12,
  GetNamePart = 14,
  PrepareDestName = 16,
  UnixTimeToDos = 17,
  OnFileWritten = 22,
};

// AskOverwrite answers the module acts on.
constexpr std::int32_t AnswerCancel = 67;  // 'C'
constexpr std::int32_t AnswerSkip = 78;    // 'N'
}  // namespace callbacks

// ---------------------------------------------------------------------------
// FormatInfo: filled by Prepare; at least 288 bytes.
namespace format_info {
constexpr std::size_t HostValue = 0;     // u32 read: must be above 136
constexpr std::size_t Version = 4;       // u32: 2
constexpr std::size_t Flags = 16;        // u64: 0x201
constexpr std::size_t Signature1 = 24;   // 8 bytes 2D 00 6C 00 68 00 01 01
constexpr std::size_t Signature2 = 32;   // 4 bytes 2D 00 02 01
constexpr std::size_t RefusedCode = 128; // u32: 2 when refused
constexpr std::size_t Extensions = 280;  // "lzh|lha\0"
constexpr std::size_t MinimumSize = 288;
constexpr std::uint32_t MinimumHostValue = 137;
}  // namespace format_info

// ListItem: filled by GetListItem.
namespace list_item {
constexpr std::size_t Path = 0;            // 2048 bytes
constexpr std::size_t PathSize = 2048;
constexpr std::size_t Attributes = 6144;   // u32
constexpr std::size_t OriginalSize = 6148; // i64
constexpr std::size_t PackedSize = 6156;   // i64
constexpr std::size_t LastWrite = 6164;    // u64 FILETIME, UTC
constexpr std::size_t CrcKind = 6172;      // u32: 3 when a CRC-16 is present
constexpr std::size_t Crc = 6176;          // u32
constexpr std::size_t Size = 6180;
constexpr std::uint32_t CrcKindCrc16 = 3;
}  // namespace list_item

// ListExtra: second argument of GetListItem; at least 400 bytes.
namespace list_extra {
constexpr std::size_t Kind = 396;  // u32: 8
constexpr std::size_t Size = 400;
}  // namespace list_extra

// ArchiveInfo: argument of Close; at least 224 bytes.
namespace archive_info {
constexpr std::size_t FormatName = 128;    // "LZH\0"
constexpr std::size_t ArchiveStart = 216;  // u64
constexpr std::size_t Size = 224;
}  // namespace archive_info

// ExtractRequest: argument of Extract; its address is passed on to IsSelected.
namespace extract_request {
constexpr std::size_t NarrowName = 0;     // 2048 bytes, messages only
constexpr std::size_t WideName = 2048;    // UTF-16, NUL-terminated: the file opened
constexpr std::size_t TestFlag = 6924;    // u8
constexpr std::size_t KeepBroken = 6929;  // u8
constexpr std::size_t Size = 6930;
}  // namespace extract_request

// ---------------------------------------------------------------------------
// While an entry is being extracted its data goes to a temporary file in the
// entry's own folder, named TemporaryPrefix, eight hexadecimal digits and
// TemporarySuffix (".lzh0123abcd.tmp"); it takes the entry's path only once
// complete. Every callback names the entry's path, never this file; a host
// that shows the progress of a stored entry (which reports none) may look at
// its size.
namespace output_file {
constexpr char TemporaryPrefix[] = ".lzh";
constexpr char TemporarySuffix[] = ".tmp";
constexpr std::size_t TemporaryDigits = 8;
}  // namespace output_file

// ---------------------------------------------------------------------------
// Little-endian field access by offset.
template <typename T>
inline T LoadField(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(record) + offset, sizeof value);
  return value;
}

template <typename T>
inline void StoreField(void* record, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t*>(record) + offset, &value, sizeof value);
}

}  // namespace lzh

// ---------------------------------------------------------------------------
// The five exports, by their plain names with C linkage.
LZH_EXPORT std::uint8_t Prepare(const void* callbacks, void* formatInfo);
LZH_EXPORT std::int32_t Open(void* unused, const lzh::WideChar* fileName, const std::uint8_t* data,
                             std::int32_t count);
LZH_EXPORT std::int32_t GetListItem(void* listItem, void* listExtra);
LZH_EXPORT std::int32_t Close(void* archiveInfo);
LZH_EXPORT void Extract(const void* request);

// Function types of the exports, for hosts that look them up at run time.
namespace lzh::exports {
using PrepareFn = std::uint8_t (*)(const void*, void*);
using OpenFn = std::int32_t (*)(void*, const WideChar*, const std::uint8_t*, std::int32_t);
using GetListItemFn = std::int32_t (*)(void*, void*);
using CloseFn = std::int32_t (*)(void*);
using ExtractFn = void (*)(const void*);
}  // namespace lzh::exports
