#include "session.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "code_page.h"
#include "console.h"
#include "destination.h"
#include "pattern.h"
#include "platform.h"
#include "temp_folder.h"
#include "text.h"
#include "times.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace lzhost {

namespace fs = std::filesystem;
namespace cb = lzh::callbacks;

namespace {

enum class Phase { Idle, Listing, Extracting };

enum class Outcome { Ok, Failed, Refused, Kept, Skipped, Interrupted };

// What happened to the entry the module is working on (BeginEntry to the
// next BeginEntry or the end of Extract).
struct EntryRun {
  bool known = false;  // the listing had this header (they are walked in the same order)
  ListedEntry listed;  // as listed, when known and ExtractOptions::listed keeps them
  std::string name;  // UTF-8, '/' separators
  bool directory = false;
  bool destAccepted = false;
  std::string dest;      // relative to the output folder, UTF-8, '/' separators
  std::string destAnsi;  // the same as handed to the module (ANSI, backslashes)
  bool streamed = false; // p: the data went to standard output through ProcessData
  bool written = false;
  bool reportsProgress = false;  // ShowProgress came (compressed entries; stored ones report none)
  fs::path beingCopied;          // a stored entry's temporary file, once found
  bool beingWritten = false;     // AskOverwrite let the module write the file (not one kept)
  bool sawBreak = false;       // CheckBreak answered "stop" while it was current
  int errors = 0;
  std::int32_t firstError = -1;
  std::vector<std::string> errorTexts;
  int errorsAfterBreak = 0;    // reports that only follow from the stop
  bool decided = false;        // the host chose the outcome (refused, kept, ...)
  Outcome decision = Outcome::Ok;
  std::string note;
};

struct RunState {
  Phase phase = Phase::Idle;
  std::vector<std::int32_t> listingErrors;

  const ExtractOptions* options = nullptr;
  fs::path root;  // canonical output folder
  std::string checkedFolder;  // the deepest folder CheckExistingLinks found plain (relative)
  Overwrite overwrite = Overwrite::Ask;
  bool progressEnabled = false;
  bool interactive = false;
  bool active = false;
  EntryRun current;
  std::vector<bool> patternMatched;
  std::uint64_t headersSeen = 0;
  std::uint64_t headersExpected = 0;
  bool nextKnown = false;   // of the header IsSelected was last asked about
  ListedEntry nextListed;
  bool expectHeaderError = false;  // the listing met a damaged header
  bool pendingDataError = false;
  bool breakAnswered = false;
  bool runaway = false;
  bool overLimit = false;   // the data unpacked passed --max-size
  std::uint64_t produced = 0;  // bytes the module handed on (ProcessData), for --max-size
  std::uint64_t sizeAsked = 0; // header sizes of the files the module was let write, for --max-size
  std::chrono::steady_clock::time_point archiveChecked{};
  ExtractSummary summary;
  const std::function<void(const EntryReport&)>* onEntry = nullptr;
  std::set<std::string> madeFolders;  // folders this run made (relative, '/'), which -n does not protect
  std::vector<std::string> pathFolders;  // folders made for the paths of files (relative, '/'), in order, removed again when empty after a stop
  bool keepRest = false;               // end of input at the question: every further existing file is kept
  // p: the entries of one Extract call, [passFirst, passEnd) in listing
  // order, all stored ones or all compressed ones (passStored).
  std::uint64_t passFirst = 0;
  std::uint64_t passEnd = 0;
  bool passStored = false;
  bool passDone = false;  // the walk reached passEnd: CheckBreak ends it
  bool streaming = false; // this call tests, and ProcessData hands the data on
  std::uint64_t sizeTaken = 0;         // unpacked sizes of the entries let through, for --max-size

  // Progress line on the terminal: bytes of the selected entries (from the
  // listing), those of the entries done and of the current one.
  bool progressShown = false;
  std::size_t progressWidth = 0;
  std::int64_t progressTotal = 0;
  std::int64_t progressBefore = 0;
  std::int64_t progressCurrent = 0;
  std::chrono::steady_clock::time_point progressStart{};
  std::chrono::steady_clock::time_point progressTime{};
};

RunState State;

// --- Output ------------------------------------------------------------------

void ClearProgress() {
  if (!State.progressShown) return;
  fmt::print(stderr, "\r{}\r", std::string(State.progressWidth, ' '));
  std::fflush(stderr);
  State.progressShown = false;
  State.progressWidth = 0;
}

void PrintProblem(std::string_view who, std::string_view what) {
  ClearProgress();
  FlushStdout();
  fmt::print(stderr, "lzhost: {}: {}\n", Printable(who), what);
  std::fflush(stderr);
}

std::string HumanBytes(std::int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  constexpr const char* Units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(n) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(Units)) value /= 1024.0, ++unit;
  return fmt::format("{:.1f} {}", value, Units[unit]);
}

// The end of a printable name that fits in `columns`, with "..." in front
// when cut.
std::string Shortened(const std::string& printable, std::size_t columns) {
  if (DisplayWidth(printable) <= columns) return printable;
  if (columns <= 3) return {};
  std::size_t start = printable.size();
  std::size_t width = 0;
  // Characters taken from the end (Printable gives valid UTF-8) while they
  // fit beside the "...".
  while (start > 0) {
    std::size_t begin = start - 1;
    while (begin > 0 && (static_cast<unsigned char>(printable[begin]) & 0xC0) == 0x80) --begin;
    const std::size_t w = DisplayWidth(std::string_view(printable).substr(begin, start - begin));
    if (width + w > columns - 3) break;
    width += w;
    start = begin;
  }
  return "..." + printable.substr(start);
}

// Redraws the progress line, at most ten times a second: overall percent and
// bytes, speed and, once a second has gone by, the time left; then the entry.
void DrawProgress(bool now) {
  if (!State.progressEnabled || !State.active) return;
  const auto time = std::chrono::steady_clock::now();
  if (!now && time - State.progressTime < std::chrono::milliseconds(100)) return;
  State.progressTime = time;
  const std::int64_t total = std::max<std::int64_t>(State.progressTotal, 1);
  const std::int64_t done = std::min(State.progressBefore + State.progressCurrent, total);
  const double seconds = std::chrono::duration<double>(time - State.progressStart).count();
  std::string line = fmt::format("  {:>3}%  {} of {}", done * 100 / total, HumanBytes(done), HumanBytes(State.progressTotal));
  if (seconds >= 1.0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    const auto left = static_cast<std::int64_t>(static_cast<double>(total - done) / rate + 0.5);
    line += fmt::format("  {}/s  {}:{:02} left", HumanBytes(static_cast<std::int64_t>(rate)), left / 60, left % 60);
  }
  // One row of the terminal at most: a line that wraps cannot be redrawn or
  // cleared in place. The figures are ASCII; the entry gets what is left.
  const std::size_t columns = std::max<std::size_t>(TerminalColumns(stderr), 2) - 1;
  if (line.size() > columns) line.resize(columns);
  if (line.size() + 2 + 4 <= columns) line += "  " + Shortened(Printable(State.current.name), columns - line.size() - 2);
  const std::size_t width = DisplayWidth(line);
  fmt::print(stderr, "\r{}{}", line, std::string(State.progressWidth > width ? State.progressWidth - width : 0, ' '));
  std::fflush(stderr);
  State.progressShown = true;
  State.progressWidth = std::max(State.progressWidth, width);
}

// --- Entries -------------------------------------------------------------------

void Decide(Outcome outcome, std::string note) {
  if (!State.active || State.current.decided) return;
  State.current.decided = true;
  State.current.decision = outcome;
  State.current.note = std::move(note);
}

// --max-size: whether `bytes` more stay within it, counted in `taken` when
// they do; when not, the current entry is refused and the reason said.
bool WithinMaxSize(std::uint64_t& taken, std::uint64_t bytes) {
  const std::uint64_t limit = State.options->maxSize;
  if (limit == 0) return true;
  if (bytes > limit - std::min(limit, taken)) {
    Decide(Outcome::Refused, "larger than --max-size");
    PrintProblem(State.current.name,
                 fmt::format("not unpacked: {} bytes would pass --max-size {}", taken + bytes, limit));
    return false;
  }
  taken += bytes;
  return true;
}

// Is the archive still the file listed? Said once when it is not; the
// extraction then stops (CheckBreak).
bool ArchiveStillListed() {
  if (State.summary.archiveChanged) return false;
  State.archiveChecked = std::chrono::steady_clock::now();
  const ArchiveFile* file = State.options->archiveFile;
  if (file == nullptr || file->Unchanged()) return true;
  State.summary.archiveChanged = true;
  PrintProblem(State.options->archiveLabel, ArchiveChangedText);
  return false;
}

// What stands at an entry's path that the module would not replace (it
// says EEXIST; a folder's EISDIR says enough), in words; empty when nothing
// of that kind.
std::string WhatStandsAt(const std::string& dest) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(FsPath(dest), ec);
  if (ec) return {};
  switch (status.type()) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::character:
    case fs::file_type::block: return "a device";
    case fs::file_type::socket: return "a socket";
    default: return {};
  }
}

// `osError`: errno as the module's failing call left it (0: none known).
void ReportToEntry(std::int32_t code, const char* narrow, int osError) {
  std::string what = ErrorText(code);
  if (State.active) {
    ++State.current.errors;
    if (State.current.firstError < 0) State.current.firstError = code;
    if (code == lzh::ERR_METHOD && State.current.known && State.current.listed.hasDetails)
      what += " " + Printable(State.current.listed.details.method);
    if ((code == lzh::ERR_CREATE || code == lzh::ERR_WRITE) && State.options->toStdout && State.current.destAccepted) {
      // p's file for a stored entry: where it is, as a full temporary folder is the usual cause.
      std::error_code ec;
      what += " (temporary file " + Printable(PathUtf8(fs::current_path(ec) / FsPath(State.current.dest))) + ")";
    } else if (code == lzh::ERR_CREATE && narrow != nullptr && !State.options->toStdout) {
      what += " " + Printable(State.current.destAccepted ? State.current.dest : DisplayName(narrow));
    }
    const std::string standing = code == lzh::ERR_CREATE && osError == EEXIST &&
                                         !State.options->toStdout && !State.current.dest.empty()
                                     ? WhatStandsAt(State.current.dest)
                                     : std::string();
    if (!standing.empty())
      what += ": " + standing + " stands there (only a file is replaced)";
    else if ((code == lzh::ERR_CREATE || code == lzh::ERR_WRITE) && osError != 0)
      what += std::string(": ") + std::strerror(osError);
    State.current.errorTexts.push_back(what);
    if (code == lzh::ERR_CRC && State.options->keepBroken && !State.options->testMode &&
        !State.current.directory)
      what += " (the broken file is kept)";
    PrintProblem(State.current.name, what);
  } else {
    State.summary.otherErrors = true;
    PrintProblem(State.options->archiveLabel, what);
  }
}

// A data error held back: when the listing met a damaged header, the header
// reader's report is the last one Extract makes; until another report or
// entry follows, it is not known whether a data error is that one.
void FlushPendingDataError() {
  if (!State.pendingDataError) return;
  State.pendingDataError = false;
  ReportToEntry(lzh::ERR_DATA, nullptr, 0);
}

// An existing file without a terminal to ask and without -y or -n.
constexpr const char* ExistsNote = "exists; use -y to overwrite or -n to keep";

Outcome OutcomeOf(const EntryRun& e, std::string& note) {
  note = e.note;
  if (e.decided && e.decision == Outcome::Refused) return Outcome::Refused;  // also when stopped for it
  if (e.errorsAfterBreak > 0 && e.errors == 0) return Outcome::Interrupted;
  if (e.errors > 0) return Outcome::Failed;
  if (e.decided) return e.decision;
  if (State.options->testMode) return Outcome::Ok;
  if (e.streamed) return e.sawBreak ? Outcome::Interrupted : Outcome::Ok;
  if (e.directory) {
    std::error_code ec;
    if (e.destAccepted && fs::is_directory(FsPath(e.dest), ec)) return Outcome::Ok;
    note = "the folder could not be created";
    return Outcome::Failed;
  }
  if (e.written) return Outcome::Ok;
  if (e.sawBreak) return Outcome::Interrupted;
  note = "not written";
  return Outcome::Skipped;
}

const char* ResultWord(const EntryRun& e, Outcome outcome, const std::string& note) {
  switch (outcome) {
    case Outcome::Ok: return "ok";
    case Outcome::Refused: return "refused";
    case Outcome::Kept: return "kept";
    case Outcome::Skipped: return note == "cancelled" ? "cancelled" : "skipped";
    case Outcome::Interrupted: return "interrupted";
    case Outcome::Failed: break;
  }
  if (e.errors == 0 && note == ExistsNote) return "exists";
  switch (e.firstError) {
    case lzh::ERR_CRC: return "crc_error";
    case lzh::ERR_DATA: return "data_error";
    case lzh::ERR_WRITE: return "write_error";
    case lzh::ERR_METHOD: return "unknown_method";
    case lzh::ERR_MEMORY: return "out_of_memory";
    default: return "create_error";
  }
}

// p: the entry's file, closed by now, goes to standard output and away.
void HandOnToStdout(EntryRun& e) {
  if (!e.destAccepted) return;
  const fs::path file = FsPath(e.dest);
  std::error_code ec;
  std::string why;
  // The entry's stored mode may have made the file unreadable (or read-only, which
  // Windows will not delete).
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  const CopyEnd end = e.written && StdoutError() == 0 ? CopyFileTo(file, stdout, why) : CopyEnd::Done;
  if (end == CopyEnd::Interrupted) {
    e.sawBreak = true;
  } else if (end != CopyEnd::Done) {
    ++e.errors;
    e.errorTexts.push_back("cannot write to standard output: " + why);
    // A failed write to standard output is said once, at the end; the run
    // stops here (CheckBreak), as nothing more can reach the reader.
    if (StdoutError() == 0) PrintProblem(e.name, e.errorTexts.back());
  }
  fs::remove(file, ec);
}

void FinishEntry() {
  if (!State.active) return;
  ClearProgress();
  EntryRun& e = State.current;
  if (State.options->toStdout) HandOnToStdout(e);
  std::string note;
  const Outcome outcome = OutcomeOf(e, note);
  const char* word = "ok";
  ExtractSummary& s = State.summary;
  switch (outcome) {
    case Outcome::Ok: ++s.ok, word = "ok"; break;
    case Outcome::Failed: ++s.failed, word = "FAILED"; break;
    case Outcome::Refused: ++s.refused, word = "refused"; break;
    case Outcome::Kept: ++s.kept, word = "kept"; break;
    case Outcome::Skipped: ++s.skipped, word = "skipped"; break;
    case Outcome::Interrupted: ++s.interrupted, word = "stopped"; break;
  }
  if (outcome == Outcome::Failed && e.errors == 0) {
    PrintProblem(e.name, note);
    e.errorTexts.push_back(note);
  }
  if (!State.options->quiet && !State.options->json && !State.options->toStdout) {
    std::string line = fmt::format("  {:<8} {}", word, Printable(e.name));
    // Where the entry went, when that is not its stored name (a drive or
    // root dropped, "." or ".." components left out, characters replaced).
    std::string_view stored = e.name;
    if (e.directory && !stored.empty() && stored.back() == '/') stored.remove_suffix(1);
    // e puts every file under its last component: only another change is shown.
    if (State.options->flat) stored = stored.substr(stored.find_last_of('/') + 1);
    if (e.destAccepted && !State.options->testMode && !State.options->toStdout && e.dest != stored)
      line += " -> " + Printable(e.dest);
    if (!note.empty() && outcome != Outcome::Failed) line += " (" + note + ")";
    Out("{}\n", line);
  }
  EntryReport report;
  report.listed = e.known && State.options->listed != nullptr ? &e.listed : nullptr;
  report.name = e.name;
  report.result = ResultWord(e, outcome, note);
  const bool wrote = !State.options->testMode && !State.options->toStdout && e.destAccepted &&
                     (outcome == Outcome::Ok || (outcome == Outcome::Failed && e.written));
  if (wrote) {
    const std::string& folder = State.options->outputLabel;
    report.path = folder == "." || folder.empty() ? e.dest
                  : folder.back() == '/' ? folder + e.dest
                                         : folder + "/" + e.dest;
  }
  report.errors = std::move(e.errorTexts);
  if (State.onEntry != nullptr && *State.onEntry) (*State.onEntry)(report);
  if (e.known) State.progressBefore += e.listed.size;
  State.progressCurrent = 0;
  State.active = false;
}

// --- Callbacks -----------------------------------------------------------------

// p: whether the module is to write the entry to a file, which lzhost copies
// out: a stored entry (whose data never passes ProcessData), and one whose
// method is not known (a file works for every entry).
bool HandedOnAsFile(const ListedEntry& e) { return !e.hasDetails || e.details.stored; }

std::uint8_t OnIsSelected(const void*, const char* name, std::intptr_t) {
  if (State.phase != Phase::Extracting) return 0;
  // Guards against an archive whose walk never ends.
  if (++State.headersSeen > State.headersExpected + 16) {
    State.runaway = true;
    return 0;
  }
  // The module has opened the archive by now: it must be the one listed
  // (checked again every tenth of a second and at the end).
  if ((State.headersSeen == 1 || std::chrono::steady_clock::now() - State.archiveChecked >= std::chrono::milliseconds(100)) &&
      !ArchiveStillListed())
    return 0;
  State.nextKnown = State.headersSeen <= State.headersExpected;
  if (State.nextKnown && State.options->listed != nullptr) State.nextKnown = State.options->listed->Next(State.nextListed);
  const auto& patterns = State.options->patterns;
  const std::uint64_t index = State.headersSeen - 1;
  // p: the pattern rules are one per entry, counted in the call that has it.
  if (index < State.passFirst) return 0;
  // p: a call takes a run of stored entries or of compressed ones; the
  // first entry of the other kind ends it, and the next call starts there.
  if (State.options->toStdout && State.nextKnown && HandedOnAsFile(State.nextListed) != State.passStored) {
    State.passEnd = index;
    State.passDone = true;
    return 0;
  }
  // e makes no folders: directory entries are not its business.
  if (State.options->flat && State.nextKnown && State.nextListed.directory) return 0;
  if (patterns.empty()) return 1;
  const std::string entry = DisplayName(name);
  bool selected = false;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (PatternSelects(patterns[i], entry)) {
      State.patternMatched[i] = true;
      selected = true;
    }
  }
  return selected ? 1 : 0;
}

// The path the module hands back after PrepareDestName, as lzhost chose it
// (UTF-8), when it is that one.
const std::string* HandedBack(const char* path) {
  const EntryRun& e = State.current;
  return State.active && e.destAccepted && path != nullptr && e.destAnsi == path ? &e.dest : nullptr;
}

void OnCreatePath(const char* path) {
  if (State.phase != Phase::Extracting || State.options->testMode || path == nullptr) return;
  // Only paths this host prepared: clean, relative and clear of outside links.
  const std::string* handed = HandedBack(path);
  if (handed == nullptr) return;
  // The module's own walk, from the output folder (the current folder) with
  // the path as handed to the module: each folder is made where the walk
  // stands and walked into without following links, so that a folder
  // swapped for a link since the path was checked makes nothing beyond it.
  std::size_t made = 0;
  lzh::os::MakeFolders(State.current.destAnsi.c_str(), 0, made);
  // The folders made are the deepest `made` of the path's (its components
  // match those of the path handed over one for one).
  const std::string& relative = *handed;
  std::size_t folders = static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/'));
  for (std::size_t end = relative.find('/'); end != std::string::npos; end = relative.find('/', end + 1)) {
    if (folders-- > made) continue;
    State.madeFolders.emplace(relative, 0, end);
    State.pathFolders.emplace_back(relative, 0, end);
  }
}

// "5 bytes, 2024-05-06 09:08:10" for the overwrite question.
std::string SizeAndTime(std::int64_t size, const std::string& when) {
  return fmt::format("{} {}, {}", size, size == 1 ? "byte" : "bytes", when.empty() ? "-" : when);
}

std::string DosTimeText(std::uint32_t dos) {
  const unsigned year = 1980 + (dos >> 25), month = (dos >> 21) & 15, day = (dos >> 16) & 31;
  const unsigned hour = (dos >> 11) & 31, minute = (dos >> 5) & 63, second = (dos & 31) * 2;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return {};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute, second);
}

std::string ExistingFileText(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  const std::int64_t bytes = ec ? 0 : static_cast<std::int64_t>(size);
  const auto written = fs::last_write_time(path, ec);
  std::string when;
  if (!ec) {
    const auto system = std::chrono::file_clock::to_sys(written);
    when = LocalTimeText(std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count());
  }
  return SizeAndTime(bytes, when);
}

constexpr const char* OverwriteHelp =
    "  y, yes     overwrite this file\n"
    "  n, no      keep this file\n"
    "  a, all     overwrite this file and every other one\n"
    "  s, none    keep this file and every other existing one\n"
    "  c, cancel  stop extracting here\n";

constexpr std::int32_t Go = 'Y';

std::int32_t AnswerOverwrite(char* path, std::int64_t size, std::uint32_t dosTime) {
  if (State.phase != Phase::Extracting || path == nullptr) return cb::AnswerSkip;
  // -y (or "all"): the answer is the same whether the file exists or not.
  if (State.overwrite == Overwrite::Always) return Go;
  std::error_code ec;
  const std::string* handed = HandedBack(path);
  const fs::path file = FsPath(handed != nullptr ? *handed : DisplayName(path));
  const fs::file_status status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status)) return Go;
  const std::string& name = State.current.name;
  switch (State.overwrite) {
    case Overwrite::Always: return Go;
    case Overwrite::Never: Decide(Outcome::Kept, "exists"); return cb::AnswerSkip;
    case Overwrite::Ask: break;
  }
  if (State.keepRest) {
    Decide(Outcome::Kept, "exists");
    return cb::AnswerSkip;
  }
  if (!State.interactive) {
    // Nobody to ask: not done, and said so.
    Decide(Outcome::Failed, ExistsNote);
    return cb::AnswerSkip;
  }
  ClearProgress();
  FlushStdout();
  fmt::print(stderr, "lzhost: {} exists\n  on disk:     {}\n  in archive:  {}\n", Printable(name),
             ExistingFileText(file), SizeAndTime(size, DosTimeText(dosTime)));
  for (;;) {
    const auto answer = AskLine(fmt::format("lzhost: overwrite {}? [y]es, [n]o, [a]ll, [s]kip all, [c]ancel, [?]: ",
                                            Printable(name)));
    if (!answer) {
      if (InterruptRequested()) {
        Decide(Outcome::Interrupted, "");
        return cb::AnswerSkip;
      }
      // End of input: keep this file and every further one (folders stay
      // as without a terminal: an existing one is used).
      State.keepRest = true;
      Decide(Outcome::Kept, "exists");
      return cb::AnswerSkip;
    }
    const std::string a = AsciiLower(*answer);
    if (a == "y" || a == "yes") return Go;
    if (a == "n" || a == "no") {
      Decide(Outcome::Kept, "exists");
      return cb::AnswerSkip;
    }
    if (a == "a" || a == "all") {
      State.overwrite = Overwrite::Always;
      return Go;
    }
    if (a == "s" || a == "none" || a == "skip all") {
      State.overwrite = Overwrite::Never;
      Decide(Outcome::Kept, "exists");
      return cb::AnswerSkip;
    }
    if (a == "c" || a == "cancel") {
      Decide(Outcome::Skipped, "cancelled");
      return cb::AnswerCancel;
    }
    if (a == "?" || a == "h" || a == "help") std::fputs(OverwriteHelp, stderr);
  }
}

std::int32_t OnAskOverwrite(char* path, std::intptr_t, std::int32_t, std::int64_t size, std::uint32_t dosTime,
                            std::intptr_t) {
  // The size in the header the module is at, which it writes no more than:
  // --max-size holds also for a stored entry, whose data never passes
  // ProcessData, whatever the listing said.
  if (State.options != nullptr && State.active &&
      !WithinMaxSize(State.sizeAsked, static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0))))
    return cb::AnswerSkip;
  const std::int32_t answer = AnswerOverwrite(path, size, dosTime);
  if (State.active) State.current.beingWritten = answer == Go;  // the module writes the file now
  return answer;
}

// The module's temporary file for the entry at `dest`: the newest file of
// its folder that is named as the module names them.
fs::path TemporaryFileOf(const std::string& dest) {
  namespace of = lzh::output_file;
  const std::string_view prefix = of::TemporaryPrefix;
  const std::string_view suffix = of::TemporarySuffix;
  fs::path parent = FsPath(dest).parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  fs::path newest;
  fs::file_time_type newestTime{};
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::u8string utf8 = it->path().filename().u8string();  // no conversion that could fail
    const std::string name(utf8.begin(), utf8.end());
    if (name.size() != prefix.size() + of::TemporaryDigits + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
      continue;
    std::error_code timeError;
    const auto written = it->last_write_time(timeError);
    if (!timeError && (newest.empty() || written > newestTime)) {
      newest = it->path();
      newestTime = written;
    }
  }
  return newest;
}

std::uint8_t OnCheckBreak() {
  // A stored entry reports no progress, but the module asks here as it
  // copies: the size of its file so far (a temporary file beside the
  // entry's path) stands in, at most ten times a second.
  EntryRun& e = State.current;
  if (State.progressEnabled && State.active && !e.reportsProgress && e.beingWritten && !e.directory &&
      !State.options->testMode && std::chrono::steady_clock::now() - State.progressTime >= std::chrono::milliseconds(100)) {
    std::error_code ec;
    if (e.beingCopied.empty()) e.beingCopied = TemporaryFileOf(e.dest);
    const auto size = fs::file_size(e.beingCopied, ec);
    if (!ec) {
      State.progressCurrent = static_cast<std::int64_t>(size);
      DrawProgress(false);
    }
  }
  if (State.passDone) return 1;  // p: this call's entries are done; the walk ends here
  if (InterruptRequested() || State.summary.cancelled || State.runaway || State.overLimit || State.summary.archiveChanged ||
      (State.options->toStdout && StdoutError() != 0)) {
    State.breakAnswered = true;
    if (State.active) State.current.sawBreak = true;
    return 1;
  }
  return 0;
}

void OnCancelAll() {
  State.summary.cancelled = true;
}

// The entry now being extracted is a symbolic link (the attribute by which
// Windows marks one).
bool CurrentIsLink() { return State.current.known && (State.current.listed.attributes & LinkAttribute) != 0; }

void OnReportError(std::int32_t code, const char* narrow, const lzh::WideChar*) {
  // The module's platform layer leaves errno as its failing call set it.
  const int osError = code == lzh::ERR_CREATE || code == lzh::ERR_WRITE ? errno : 0;
  if (State.phase == Phase::Listing) {
    State.listingErrors.push_back(code);
    return;
  }
  if (State.phase != Phase::Extracting) return;
  if (code == lzh::ERR_OPEN) {
    // The archive as the user named it: the module opens it by another
    // name (ArchiveFile).
    State.summary.archiveError = true;
    PrintProblem(State.options->archiveLabel, ErrorText(code));
    return;
  }
  // After a stop the decoder's data and CRC complaints only say that the
  // entry was cut short.
  if (State.breakAnswered && State.active && (code == lzh::ERR_CRC || code == lzh::ERR_DATA)) {
    ++State.current.errorsAfterBreak;
    return;
  }
  FlushPendingDataError();
  if (code == lzh::ERR_CREATE && State.active && CurrentIsLink()) {
    // The module makes nothing for a symbolic link and says so.
    const EntryDetails& d = State.current.listed.details;
    const std::string target = State.current.listed.hasDetails && d.link ? *d.link : "";
    Decide(Outcome::Skipped, target.empty() ? "a symbolic link whose target was lost; lzhost creates no links"
                                            : "a symbolic link to " + Printable(target) + "; lzhost creates no links");
    return;
  }
  if (code == lzh::ERR_DATA && State.expectHeaderError) {
    State.pendingDataError = true;
    return;
  }
  ReportToEntry(code, narrow, osError);
}

void OnBeginEntry(std::int32_t, const char* name, std::intptr_t) {
  if (State.phase != Phase::Extracting) return;
  FlushPendingDataError();
  FinishEntry();
  State.current = EntryRun{};
  State.current.known = State.nextKnown;
  if (State.nextKnown) State.current.listed = State.nextListed;
  State.current.name = name != nullptr ? DisplayName(name) : std::string();
  State.active = true;
}

void OnShowProgress(std::intptr_t, std::int64_t done, std::int64_t) {
  if (State.phase != Phase::Extracting || !State.progressEnabled || !State.active) return;
  State.current.reportsProgress = true;
  State.progressCurrent = done;
  DrawProgress(false);
}

// --max-size counts what is unpacked, not only what the listing said: the
// run stops once it passes the limit. p hands the data of compressed entries
// on from here.
void OnProcessData(const std::uint8_t* data, std::int64_t length) {
  if (State.phase != Phase::Extracting || !State.active || length <= 0 || State.overLimit) return;
  if (const std::uint64_t limit = State.options->maxSize; limit != 0) {
    State.produced += static_cast<std::uint64_t>(length);
    if (State.produced > limit) {
      State.overLimit = true;
      Decide(Outcome::Refused, "larger than --max-size");
      PrintProblem(State.current.name, fmt::format("stopped: the data unpacked passed --max-size {}", limit));
      return;
    }
  }
  if (!State.streaming || StdoutError() != 0) return;
  if (!WriteStdout(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length))) {
    // CheckBreak stops the run; a failed write is said once, at the end.
    EntryRun& e = State.current;
    if (InterruptRequested()) {
      e.sawBreak = true;
      return;
    }
    ++e.errors;
    e.errorTexts.push_back(std::string("cannot write to standard output: ") + std::strerror(StdoutError()));
  }
}

char* OnGetNamePart(char* path) {
  if (path == nullptr) return nullptr;
  char* part = path;
  for (char* p = path; *p != '\0'; ++p) {
    if (IsAnsiLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') {
      ++p;  // a double-byte character, whose second byte may be 0x5C
      continue;
    }
    if (*p == '\\' || *p == '/') part = p + 1;
  }
  return part;
}

std::uint8_t OnPrepareDestName(char* path, std::intptr_t, std::int32_t attribute, std::int32_t bufferSize) {
  if (State.phase != Phase::Extracting || path == nullptr || bufferSize <= 0) return 0;
  State.current.directory = (attribute & 0x10) != 0;
  if (!WithinMaxSize(State.sizeTaken,
                     State.current.known ? static_cast<std::uint64_t>(State.current.listed.size) : 0))
    return 0;
  if (State.options->testMode) return 1;  // nothing is written; the name stays as it is
  if (State.options->toStdout) {
    // A file of the private folder, whatever the entry is called; folders
    // (and links stored as such) have no data to hand on.
    if (State.current.directory) {
      Decide(Outcome::Skipped, "a folder");
      return 0;
    }
    if (State.streaming) {
      State.current.streamed = true;  // tested, and ProcessData hands the data on
      return 1;
    }
    if (static_cast<std::size_t>(bufferSize) < sizeof StdoutEntryFile) return 0;
    std::memcpy(path, StdoutEntryFile, sizeof StdoutEntryFile);
    State.current.dest = StdoutEntryFile;
    State.current.destAnsi = StdoutEntryFile;
    State.current.destAccepted = true;
    return 1;
  }
  const std::string name = AnsiToUtf8(std::string_view(path, strnlen(path, static_cast<std::size_t>(bufferSize))));
  std::string relative;
  PathVerdict verdict = MakeRelativePath(name, relative);
  if (verdict == PathVerdict::Ok && State.options->flat) relative.erase(0, relative.find_last_of('/') + 1);
  if (verdict == PathVerdict::Ok) verdict = CheckExistingLinks(State.root, relative, State.checkedFolder);
  std::string ansi;
  if (verdict == PathVerdict::Ok) {
    std::string withBackslashes = relative;
    std::replace(withBackslashes.begin(), withBackslashes.end(), '/', '\\');
    if (!Utf8ToAnsi(withBackslashes, ansi))
      verdict = PathVerdict::NoAnsiForm;
    else if (ansi.size() >= static_cast<std::size_t>(bufferSize))
      verdict = PathVerdict::TooLong;
  }
  if (verdict != PathVerdict::Ok) {
    Decide(Outcome::Refused, VerdictText(verdict));
    PrintProblem(State.current.name, std::string("not extracted: ") + VerdictText(verdict));
    return 0;
  }
  if (State.current.directory) {
    // -n keeps an existing folder as it is: its attributes, mode and time.
    std::error_code ec;
    const bool exists = fs::is_directory(FsPath(relative), ec);
    if (exists && State.overwrite == Overwrite::Never && State.madeFolders.count(relative) == 0) {
      Decide(Outcome::Kept, "exists");
      return 0;
    }
    if (!exists) State.madeFolders.insert(relative);
  }
  std::memcpy(path, ansi.c_str(), ansi.size() + 1);
  State.current.dest = relative;
  State.current.destAnsi = ansi;
  State.current.destAccepted = true;
  return 1;
}

std::uint32_t OnUnixTimeToDos(std::uint32_t unixTime, std::intptr_t) { return UnixToDosUtc(unixTime); }

void OnFileWritten(const char*, std::intptr_t) {
  if (State.phase == Phase::Extracting && State.active) State.current.written = true;
}

std::array<std::uint8_t, cb::TableSize> MakeCallbackTable() {
  std::array<std::uint8_t, cb::TableSize> table{};
  auto put = [&](int slot, auto fn) { lzh::StoreField(table.data(), cb::SlotOffset(slot), fn); };
  put(cb::IsSelected, static_cast<cb::IsSelectedFn>(OnIsSelected));
  put(cb::CreatePath, static_cast<cb::CreatePathFn>(OnCreatePath));
  put(cb::AskOverwrite, static_cast<cb::AskOverwriteFn>(OnAskOverwrite));
  put(cb::CheckBreak, static_cast<cb::CheckBreakFn>(OnCheckBreak));
  put(cb::CancelAll, static_cast<cb::CancelAllFn>(OnCancelAll));
  put(cb::ReportError, static_cast<cb::ReportErrorFn>(OnReportError));
  put(cb::BeginEntry, static_cast<cb::BeginEntryFn>(OnBeginEntry));
  put(cb::ShowProgress, static_cast<cb::ShowProgressFn>(OnShowProgress));
  put(cb::ProcessData, static_cast<cb::ProcessDataFn>(OnProcessData));
  put(cb::GetNamePart, static_cast<cb::GetNamePartFn>(OnGetNamePart));
  put(cb::PrepareDestName, static_cast<cb::PrepareDestNameFn>(OnPrepareDestName));
  put(cb::UnixTimeToDos, static_cast<cb::UnixTimeToDosFn>(OnUnixTimeToDos));
  put(cb::OnFileWritten, static_cast<cb::OnFileWrittenFn>(OnFileWritten));
  return table;
}

constexpr std::size_t FirstHeadStep = 4096;

std::FILE* OpenArchiveFile(const fs::path& path) {
  std::FILE* in = OpenBinaryFile(path, "rb");
  // Read in whole steps straight into the head buffer.
  if (in != nullptr) std::setvbuf(in, nullptr, _IONBF, 0);
  return in;
}

// Reads on until `head` holds `size` bytes or the file ends (`atEnd`).
// False on a read error.
bool ReadHead(std::FILE* in, std::size_t size, std::vector<std::uint8_t>& head, bool& atEnd) {
  const std::size_t have = head.size();
  head.resize(size);
  const std::size_t got = std::fread(head.data() + have, 1, size - have, in);
  head.resize(have + got);
  if (have + got < size) {
    if (std::ferror(in)) return false;
    atEnd = true;
  }
  return true;
}

// The archive's UTF-16 name, as the module opens it.
bool WideName(const fs::path& path, std::u16string& wide) {
#if defined(_WIN32)
  const std::wstring& native = path.native();
  wide.assign(native.begin(), native.end());
  return true;
#else
  return Utf8ToUtf16(path.native(), wide);
#endif
}

}  // namespace

std::string ErrorText(std::int32_t code) {
  switch (code) {
    case lzh::ERR_CRC: return "CRC error: the data does not match its checksum";
    case lzh::ERR_OPEN: return "cannot open the archive";
    case lzh::ERR_DATA: return "data error: the archive is damaged";
    case lzh::ERR_MEMORY: return "out of memory";
    case lzh::ERR_WRITE: return "write error";
    case lzh::ERR_METHOD: return "unknown compression method";
    case lzh::ERR_CREATE: return "cannot create";
    default: return fmt::format("error {}", code);
  }
}

bool PrepareModule(const Module& module) {
  static const std::array<std::uint8_t, cb::TableSize> table = MakeCallbackTable();
  static std::array<std::uint8_t, 1024> formatInfo{};
  lzh::StoreField<std::uint32_t>(formatInfo.data(), lzh::format_info::HostValue,
                                 static_cast<std::uint32_t>(formatInfo.size()));
  return module.prepare(table.data(), formatInfo.data()) != 0;
}

namespace {

// Lets the module recognise the file in its first HeadSize bytes (or all of
// it); true when it did, and its listing is then open. `readable` is false
// when the file cannot be read at all, and `why` then holds the reason.
bool OpenListing(const Module& module, const fs::path& archive, bool& readable, std::string& why) {
  readable = false;
  std::error_code ec;
  if (fs::is_directory(archive, ec)) {
    why = std::make_error_code(std::errc::is_a_directory).message();
    return false;
  }
  errno = 0;
  std::FILE* in = OpenArchiveFile(archive);
  if (in == nullptr) {
    why = std::strerror(errno);
    return false;
  }
  std::vector<std::uint8_t> head;
  bool atEnd = false;
  if (!ReadHead(in, FirstHeadStep, head, atEnd)) {
    why = std::strerror(errno);
    std::fclose(in);
    return false;
  }
  std::u16string wide;
  if (!WideName(fs::absolute(archive, ec), wide)) {
    why = "the path is not valid UTF-8";
    std::fclose(in);
    return false;
  }
  readable = true;
  // The module sees the first HeadSize bytes (or the whole file). A
  // signature it finds in a shorter start is also the first one it finds in
  // the longer one, so the file is read further only while it finds none.
  bool recognised = false;
  for (;;) {
    recognised = module.open(nullptr, wide.c_str(), head.data(), static_cast<std::int32_t>(head.size())) == 1;
    if (recognised || atEnd || head.size() >= HeadSize) break;
    if (!ReadHead(in, std::min(head.size() * 16, HeadSize), head, atEnd)) {
      why = std::strerror(errno);
      readable = false;
      break;
    }
  }
  std::fclose(in);
  return recognised;
}

// One listing in the code page pair in use; each entry goes to `onEntry`.
Listing ListOnce(const Module& module, const fs::path& archive, bool& readable, std::string& why,
                 const std::function<void(const ListedEntry&)>& onEntry) {
  Listing listing;
  State = RunState{};
  State.phase = Phase::Listing;
  if (!OpenListing(module, archive, readable, why)) {
    State.phase = Phase::Idle;
    return listing;
  }
  listing.opened = true;
  // A data error of Open: the header where the file's first one would be does
  // not hold together, and the entries listed are those found after it.
  listing.damagedStart = !State.listingErrors.empty();
  State.listingErrors.clear();
  std::vector<std::uint8_t> item(lzh::list_item::Size);
  std::vector<std::uint8_t> extra(lzh::list_extra::Size);
  ListedEntry entry;
  std::int32_t result = 0;
  for (;;) {
    // Millions of entries take seconds: a stop is taken between two.
    if (InterruptRequested()) {
      listing.interrupted = true;
      break;
    }
    std::fill(item.begin(), item.end(), std::uint8_t{0});
    std::fill(extra.begin(), extra.end(), std::uint8_t{0});
    result = module.getListItem(item.data(), extra.data());
    if (result != 1) break;
    namespace li = lzh::list_item;
    const char* path = reinterpret_cast<const char*>(item.data() + li::Path);
    entry.rawName.assign(path, strnlen(path, li::PathSize));
    entry.name = DisplayName(entry.rawName);
    entry.attributes = lzh::LoadField<std::uint32_t>(item.data(), li::Attributes);
    entry.directory = (entry.attributes & 0x10) != 0;
    entry.size = lzh::LoadField<std::int64_t>(item.data(), li::OriginalSize);
    entry.packed = lzh::LoadField<std::int64_t>(item.data(), li::PackedSize);
    entry.lastWrite = lzh::LoadField<std::uint64_t>(item.data(), li::LastWrite);
    entry.hasCrc = lzh::LoadField<std::uint32_t>(item.data(), li::CrcKind) == li::CrcKindCrc16;
    entry.crc = lzh::LoadField<std::uint32_t>(item.data(), li::Crc);
    ++listing.count;
    listing.size += entry.size;
    listing.packed += entry.packed;
    listing.lastName = entry.name;
    listing.lastDirectory = entry.directory;
    if (onEntry) onEntry(entry);
  }
  std::vector<std::uint8_t> info(lzh::archive_info::Size);
  module.close(info.data());
  listing.archiveStart = lzh::LoadField<std::uint64_t>(info.data(), lzh::archive_info::ArchiveStart);
  const char* format = reinterpret_cast<const char*>(info.data() + lzh::archive_info::FormatName);
  listing.formatName.assign(format, strnlen(format, lzh::archive_info::ArchiveStart - lzh::archive_info::FormatName));
  listing.errors = State.listingErrors;
  if (result == 3)
    listing.end = ListEnd::Truncated;
  else if (std::find(listing.errors.begin(), listing.errors.end(), lzh::ERR_DATA) != listing.errors.end())
    listing.end = ListEnd::DamagedHeader;
  State.phase = Phase::Idle;
  return listing;
}

}  // namespace

Listing ListArchive(const Module& module, const fs::path& archive, bool& readable, std::string& why,
                    const ListOptions& options) {
  const std::optional<CodePage> named = CodePageNamed(options.codePage);
  // A first listing, that nothing is shown of, gives the archive's start
  // and format, and on Linux chooses the pair (auto) and keeps the stored
  // names (where the module converts OEM to ANSI).
#if defined(_WIN32)
  const bool firstPass = options.wantRawNames || options.wantDetails;
  const CodePage chosenFirst = CurrentCodePage();
#else
  const CodePage utf8 = *CodePageNamed("utf-8");
  const bool firstPass = !named || options.wantRawNames || options.wantDetails;
  const CodePage chosenFirst = named.value_or(utf8);
#endif
  CodePage chosen = chosenFirst;
  std::optional<std::uint64_t> archiveStart;  // known from a first listing
  RecordFile storedNames;
  bool keepNames = false;
  if (firstPass) {
#if !defined(_WIN32)
    // Stored names: in UTF-8 "pairs" the module changes no byte of a name.
    UseCodePage(utf8);
    keepNames = options.wantRawNames && (!named || named->oem != named->ansi);
#endif
    if (keepNames && (options.temporary == nullptr || !storedNames.Open(*options.temporary, "names", why))) {
      readable = false;
      return Listing{};
    }
    CodePageGuess guess;
    Listing first = ListOnce(module, archive, readable, why, [&](const ListedEntry& e) {
      guess.Add(e.rawName, e.directory);
      if (keepNames) storedNames.PutText(e.rawName);
    });
    if (!first.opened || first.interrupted) return first;
    if (!named) {
      // Unix tools' archives (OS ID 'U') more often hold EUC-JP than
      // Shift-JIS, and names stored in UTF-16 come out exact only in UTF-8:
      // the headers are read where that decides.
      const CodePage forOthers = guess.Result(false);
      const CodePage forUnix = guess.Result(true);
#if defined(_WIN32)
      const bool wideDecides = false;
#else
      const bool wideDecides = !(forOthers == utf8) || !(forUnix == utf8);
#endif
      const bool unixDecides = !(forOthers == forUnix);
      bool unix = false;
      bool wide = false;
      if (unixDecides || wideDecides) {
        EntryDetailsReader details;
        EntryDetails d;
        if (details.Open(archive, first.archiveStart))
          for (std::uint64_t i = 0; i < first.count && !wide && !(unix && !wideDecides) && details.Next(d); ++i) {
            unix = unix || d.os == 'U';
            wide = wide || (wideDecides && d.wideName);
          }
      }
#if defined(_WIN32)
      chosen = guess.Result(unix);
#else
      chosen = wide ? utf8 : guess.Result(unix);
#endif
    }
    if (keepNames && !storedNames.Rewind(why)) {
      readable = false;
      return Listing{};
    }
    first.codePage = chosen.name;
    archiveStart = first.archiveStart;
    if (options.beforeEntries) options.beforeEntries(first);
  }
  UseCodePage(chosen);
  // Where the module converts OEM to ANSI, the stored bytes come from the
  // first listing; elsewhere the listed bytes are the stored ones.
  const bool storedFromFirst = keepNames && chosen.oem != chosen.ansi;
  EntryDetailsReader details;
  const bool withDetails = options.wantDetails && archiveStart && details.Open(archive, *archiveStart);
  std::string stored;
  ListedEntry copy;
  Listing listing = ListOnce(module, archive, readable, why, [&](const ListedEntry& e) {
    if (!options.onEntry) return;
    copy = e;
    if (storedFromFirst && storedNames.GetText(stored)) copy.rawName = stored;
    copy.hasDetails = withDetails && details.Next(copy.details);
    options.onEntry(copy);
  });
  listing.codePage = chosen.name;
  return listing;
}

bool StartsAnArchive(const Module& module, const fs::path& file) {
  State = RunState{};
  State.phase = Phase::Listing;
  bool readable = false;
  std::string why;
  const bool recognised = OpenListing(module, file, readable, why);
  if (recognised) {
    std::vector<std::uint8_t> info(lzh::archive_info::Size);
    module.close(info.data());
  }
  State.phase = Phase::Idle;
  return recognised;
}

bool ListedEntries::Start(TempFolder& folder, bool full, std::string& why) {
  full_ = full;
  return file_.Open(folder, "entries", why);
}

namespace {

// The flags of a record.
constexpr std::uint64_t RecordDirectory = 1, RecordDetails = 2, RecordStored = 4, RecordKnown = 8, RecordLink = 16,
                        RecordWide = 32;

// Optional numbers as n + 1, 0 for none.
template <typename T>
std::uint64_t OptionalNumber(const std::optional<T>& n) {
  return n ? std::uint64_t{*n} + 1 : 0;
}

template <typename T>
std::optional<T> FromOptionalNumber(std::uint64_t n) {
  if (n == 0) return std::nullopt;
  return static_cast<T>(n - 1);
}

}  // namespace

void ListedEntries::Add(const ListedEntry& e) {
  if (!file_.active()) return;
  const EntryDetails& d = e.details;
  file_.PutNumber(static_cast<std::uint64_t>(e.size));
  file_.PutNumber((e.directory ? RecordDirectory : 0) | (e.hasDetails ? RecordDetails : 0) |
                  (d.stored ? RecordStored : 0) | (d.known ? RecordKnown : 0) | (d.link ? RecordLink : 0) |
                  (d.wideName ? RecordWide : 0));
  file_.PutNumber(e.attributes);
  if (e.hasDetails) file_.PutText(d.method);
  if (d.link) file_.PutText(*d.link);
  if (!full_) return;
  file_.PutNumber(static_cast<std::uint64_t>(e.packed));
  file_.PutNumber(e.lastWrite);
  file_.PutNumber(e.hasCrc ? std::uint64_t{e.crc} + 1 : 0);
  file_.PutText(e.name);
  file_.PutText(e.rawName);
  if (!e.hasDetails) return;
  file_.PutNumber(d.os);
  file_.PutNumber(static_cast<std::uint64_t>(d.level));
  file_.PutNumber(OptionalNumber(d.mode));
  file_.PutNumber(OptionalNumber(d.uid));
  file_.PutNumber(OptionalNumber(d.gid));
  file_.PutText(d.user);
  file_.PutText(d.group);
  file_.PutText(d.comment);
}

bool ListedEntries::Next(ListedEntry& e) {
  if (!file_.active()) return false;
  std::uint64_t size = 0, flags = 0;
  if (!file_.GetNumber(size) || !file_.GetNumber(flags)) return false;
  e = ListedEntry{};
  e.size = static_cast<std::int64_t>(size);
  e.directory = (flags & RecordDirectory) != 0;
  e.hasDetails = (flags & RecordDetails) != 0;
  EntryDetails& d = e.details;
  d.stored = (flags & RecordStored) != 0;
  d.known = (flags & RecordKnown) != 0;
  d.wideName = (flags & RecordWide) != 0;
  std::uint64_t attributes = 0;
  if (!file_.GetNumber(attributes)) return false;
  e.attributes = static_cast<std::uint32_t>(attributes);
  if (e.hasDetails && !file_.GetText(d.method)) return false;
  if ((flags & RecordLink) != 0 && !file_.GetText(d.link.emplace())) return false;
  if (!full_) return true;
  std::uint64_t packed = 0, crc = 0;
  if (!file_.GetNumber(packed) || !file_.GetNumber(e.lastWrite) || !file_.GetNumber(crc) || !file_.GetText(e.name) ||
      !file_.GetText(e.rawName))
    return false;
  e.packed = static_cast<std::int64_t>(packed);
  e.hasCrc = crc != 0;
  e.crc = static_cast<std::uint32_t>(crc != 0 ? crc - 1 : 0);
  if (!e.hasDetails) return true;
  std::uint64_t os = 0, level = 0, mode = 0, uid = 0, gid = 0;
  if (!file_.GetNumber(os) || !file_.GetNumber(level) || !file_.GetNumber(mode) || !file_.GetNumber(uid) ||
      !file_.GetNumber(gid) || !file_.GetText(d.user) || !file_.GetText(d.group) || !file_.GetText(d.comment))
    return false;
  d.os = static_cast<std::uint8_t>(os);
  d.level = static_cast<int>(level);
  d.mode = FromOptionalNumber<std::uint16_t>(mode);
  d.uid = FromOptionalNumber<std::uint16_t>(uid);
  d.gid = FromOptionalNumber<std::uint16_t>(gid);
  return true;
}

ExtractSummary ExtractArchive(const Module& module, const fs::path& archive, const Listing& listing,
                              const ExtractOptions& options, const std::function<void(const EntryReport&)>& onEntry) {
  State = RunState{};
  State.options = &options;
  State.onEntry = &onEntry;
  State.overwrite = options.toStdout ? Overwrite::Always : options.overwrite;
  State.progressEnabled = !options.quiet && IsTerminal(stderr);
  State.interactive = options.mayAsk && StdinIsTerminal() && IsTerminal(stderr);
  State.progressTotal = options.selectedBytes;
  State.progressStart = std::chrono::steady_clock::now();
  State.patternMatched.assign(options.patterns.size(), false);
  State.headersExpected = listing.count;
  State.expectHeaderError = listing.end == ListEnd::DamagedHeader;
  std::error_code ec;
  if (!options.testMode) State.root = fs::canonical(fs::current_path(ec), ec);
  // The folders of CreatePath are walked by lzhost's copy of the module's
  // platform layer, which must name them in the code pages the module uses.
  lzh::os::SelectCodePages();

  namespace er = lzh::extract_request;
  std::vector<std::uint8_t> request(er::Size);
  const fs::path absolute = fs::absolute(archive, ec);
  std::u16string wide;
  std::string narrow;
  WideName(absolute, wide);
  Utf8ToAnsi(PathUtf8(absolute), narrow);
  constexpr std::size_t WideRoom = (er::TestFlag - er::WideName) / 2;
  if (wide.size() >= WideRoom) {
    State.summary.archiveError = true;
    PrintProblem(options.archiveLabel, "the archive's path is too long");
    return State.summary;
  }
  std::memcpy(request.data() + er::NarrowName, narrow.data(), std::min<std::size_t>(narrow.size(), 2047));
  std::memcpy(request.data() + er::WideName, wide.data(), wide.size() * sizeof(char16_t));
  request[er::TestFlag] = options.testMode ? 1 : 0;
  // p hands on what it decoded even when the CRC then fails, as the bytes of
  // a decoder would already be out; the run fails all the same.
  request[er::KeepBroken] = options.keepBroken || options.toStdout ? 1 : 0;

  if (listing.end == ListEnd::Truncated)  // the cause of the CRC or data error that the last entry will give
    PrintProblem(options.archiveLabel, "truncated: the last entry's data runs past the end of the file");

  State.phase = Phase::Extracting;
  if (!options.toStdout) {
    module.extract(request.data());
  } else {
    // p: each run of compressed entries is tested, their data handed on by
    // ProcessData; each run of stored ones is extracted to the private folder.
    // A call ends at the first entry of the other kind (OnIsSelected), and
    // the last one walks to the end of the archive, so that what follows the
    // entries (a damaged header) is met as in one call.
    ListedEntry first;
    State.passStored = options.listed == nullptr || !options.listed->Next(first) || HandedOnAsFile(first);
    for (;;) {
      State.passDone = false;
      State.streaming = !State.passStored;
      State.headersSeen = 0;
      std::string why;
      if (options.listed != nullptr) options.listed->Rewind(why);
      request[er::TestFlag] = State.streaming ? 1 : 0;
      module.extract(request.data());
      if (!State.passDone || State.breakAnswered) break;
      State.passFirst = State.passEnd;
      State.passStored = !State.passStored;
    }
  }
  lzh::os::EndWalk();
  ArchiveStillListed();

  if (State.pendingDataError) {
    State.pendingDataError = false;
    if (State.breakAnswered) {
      ReportToEntry(lzh::ERR_DATA, nullptr, 0);
    } else {
      State.summary.otherErrors = true;
      const std::string after = listing.count == 0 ? std::string("at its first entry") : "after " + Printable(listing.lastName);
      PrintProblem(options.archiveLabel, "damaged header " + after + "; the entries behind it cannot be read");
    }
  }
  FinishEntry();
  if (listing.end == ListEnd::Truncated) State.summary.otherErrors = true;
  if (State.runaway) {
    State.summary.otherErrors = true;
    PrintProblem(options.archiveLabel, "the entries do not end where the listing ended; stopped");
  }
  for (std::size_t i = 0; i < options.patterns.size(); ++i)
    if (!State.patternMatched[i]) State.summary.unmatchedPatterns.push_back(options.patterns[i]);
  State.summary.interruptedRun = InterruptRequested();
  if (State.summary.interruptedRun) {
    // Folders made only for the files of a stopped run go when nothing came
    // into them (deepest first); those of directory entries stay.
    for (auto folder = State.pathFolders.rbegin(); folder != State.pathFolders.rend(); ++folder)
      if (fs::is_empty(FsPath(*folder), ec)) fs::remove(FsPath(*folder), ec);
  }
  State.phase = Phase::Idle;
  return State.summary;
}

}  // namespace lzhost
