// One run of lzhost against the module: the callback table the module gets,
// listing, and testing or extracting with everything the callbacks decide.
//
// The module calls back through plain function pointers without a context
// argument, so the state of the run lives in this file's own storage; one
// listing or one extraction runs at a time, on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive_file.h"
#include "entry_details.h"
#include "module_loader.h"
#include "temp_folder.h"

namespace lzhost {

// Hands the callback table to the module (Prepare). False when it refuses.
bool PrepareModule(const Module& module);

// The attribute by which the module (as Windows) marks a symbolic link.
constexpr std::uint32_t LinkAttribute = 0x400;

struct ListedEntry {
  std::string name;       // UTF-8, '/' separators (not yet made printable)
  bool directory = false;
  std::uint32_t attributes = 0;
  std::int64_t size = 0;
  std::int64_t packed = 0;
  std::uint64_t lastWrite = 0;  // FILETIME, UTC
  bool hasCrc = false;
  std::uint32_t crc = 0;
  std::string rawName;  // the name's bytes before any code page conversion (backslash separators)
  bool hasDetails = false;  // read (ListOptions::wantDetails) and found
  EntryDetails details;
};

enum class ListEnd {
  Complete,      // end mark or end of file
  Truncated,     // the last entry's data runs past the end of the file (3)
  DamagedHeader, // the header reader reported damage; later entries unreachable
};

// What the listing found; the entries themselves go to the caller one by one
// (ListOptions::onEntry), so that lzhost keeps no record per entry.
struct Listing {
  bool opened = false;  // recognised and opened by the module
  bool interrupted = false;  // Ctrl-C, SIGTERM or SIGHUP stopped it
  ListEnd end = ListEnd::Complete;
  std::uint64_t archiveStart = 0;
  std::string formatName;
  std::vector<std::int32_t> errors;  // ReportError codes met while listing
  bool damagedStart = false;         // the file's first header is damaged; the entries are those found after it
  std::string codePage;              // the pair the names were read in ("437", "932", "utf-8", ...)
  std::uint64_t count = 0;           // entries listed
  std::int64_t size = 0, packed = 0; // their sizes in all
  std::string lastName;              // the last entry listed (as ListedEntry::name), for messages
  bool lastDirectory = false;
};

struct ListOptions {
  // A --codepage value; "auto" (or any unknown one) lets the names choose
  // (Linux; Windows always uses the system's pages). The pair chosen stays
  // in use for the extraction.
  std::string codePage = "auto";
  // Each entry's rawName must be the stored bytes even where the module
  // converts OEM to ANSI, and the archive's start and format must be known
  // before the first entry (l --json): costs one more listing, and the
  // stored names then pass through a file of `temporary`.
  bool wantRawNames = false;
  // Each entry's details (method, OS, ...), read beside the listing with the
  // header reader; they need the archive's start, so also one more listing.
  bool wantDetails = false;
  TempFolder* temporary = nullptr;
  // With wantRawNames, once the first listing is done: what it found (the
  // pair chosen as codePage), before the first entry.
  std::function<void(const Listing&)> beforeEntries;
  std::function<void(const ListedEntry&)> onEntry;  // in archive order
};

// Reads the first MiB of the file, lets the module recognise it, and lists
// every entry. `readable` is false when the file cannot be read at all, and
// `why` then holds the system's reason.
Listing ListArchive(const Module& module, const std::filesystem::path& archive, bool& readable, std::string& why,
                    const ListOptions& options);

// The module is handed at most the first MiB of a file to recognise it.
constexpr std::size_t HeadSize = std::size_t{1} << 20;

// Whether the module recognises the start of `file` (its first HeadSize
// bytes) as an archive.
bool StartsAnArchive(const Module& module, const std::filesystem::path& file);

// t, x and p: what the extraction needs to know of each listed entry, in a
// file of the temporary folder, written as the listing goes and read back in
// the order the module walks the headers: lzhost's memory stays the same
// whatever the number of entries. The size, the directory flag and the
// method (with ListOptions::wantDetails), or (`full`, for JSON) every field.
class ListedEntries {
 public:
  bool Start(TempFolder& folder, bool full, std::string& why);
  bool active() const { return file_.active(); }
  void Add(const ListedEntry& entry);
  // Every entry added: read back from the first (again). False with the
  // reason when the file could not be written.
  bool Rewind(std::string& why) { return file_.Rewind(why); }
  // The next entry; false past the last one.
  bool Next(ListedEntry& entry);

 private:
  RecordFile file_;
  bool full_ = false;
};

enum class Overwrite { Ask, Always, Never };

struct ExtractOptions {
  bool testMode = false;
  bool toStdout = false;    // p: each entry's data to standard output, nothing else
  bool flat = false;        // e: every file into the output folder itself, folders not made
  bool json = false;        // a report for scripts in place of the per-entry lines
  bool keepBroken = false;
  bool quiet = false;
  bool mayAsk = true;       // false when standard input is taken (the archive comes from it)
  Overwrite overwrite = Overwrite::Ask;
  std::vector<std::string> patterns;  // UTF-8; none selects everything
  std::string archiveLabel;           // the archive as the user named it
  std::string outputLabel;            // the output folder as the user named it
  std::uint64_t maxSize = 0;          // the most bytes to unpack in all; 0: no limit
  std::int64_t selectedBytes = 0;     // the listed sizes of the entries the patterns select (progress)
  // The listed entries, read back as the module walks the headers; needed
  // for --max-size, the progress line, JSON, e and p (none: not needed).
  ListedEntries* listed = nullptr;
  // The archive as listed: extraction stops and fails when it changes.
  const ArchiveFile* archiveFile = nullptr;
};

// What became of one entry, for the JSON report.
struct EntryReport {
  const ListedEntry* listed = nullptr;  // the entry as listed; none when the listing did not have it
  std::string name;
  const char* result = "ok";  // ok, crc_error, data_error, write_error, create_error, unknown_method,
                              // out_of_memory, refused, skipped, kept, cancelled, interrupted
  std::string path;           // the file or folder written, as the user named the output folder; empty: none
  std::vector<std::string> errors;
};

struct ExtractSummary {
  int ok = 0, failed = 0, refused = 0, kept = 0, skipped = 0, interrupted = 0;
  bool archiveError = false;  // the archive could not be opened again
  bool archiveChanged = false; // it is no longer the file listed
  bool otherErrors = false;   // errors not tied to an entry (damaged header)
  bool cancelled = false;
  bool interruptedRun = false;
  std::vector<std::string> unmatchedPatterns;
};

// The message when the archive changed while lzhost read it.
constexpr char ArchiveChangedText[] =
    "the archive changed while lzhost read it (another file in its place, or other contents); stopped";

// p: the file the module writes each stored entry to, in the current folder.
constexpr char StdoutEntryFile[] = "entry";

// Tests or extracts; for extraction the current folder must be the output
// folder (paths are handed to the module relative to it). p hands the data of
// compressed entries to standard output as the module decodes them (it tests
// them: ProcessData has every byte), and has the module write each stored
// entry, which reaches the host only as a file, into the current folder (a
// private one), from where it is copied out; runs of entries of either kind
// are one Extract call each (found from ExtractOptions::listed as the walk
// meets them). `listing` is the result of ListArchive for the same archive,
// just before. `onEntry` gets each entry's report as it is done, in archive
// order.
ExtractSummary ExtractArchive(const Module& module, const std::filesystem::path& archive, const Listing& listing,
                              const ExtractOptions& options,
                              const std::function<void(const EntryReport&)>& onEntry = {});

// Words for an error code of the module, such as "CRC error".
std::string ErrorText(std::int32_t code);

}  // namespace lzhost
