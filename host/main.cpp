// lzhost: lists, tests and extracts LZH archives through the LZH format
// module, loaded at run time. See host/README.md.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "archive_file.h"
#include "code_page.h"
#include "command_line.h"
#include "console.h"
#include "entry_details.h"
#include "module_loader.h"
#include "pattern.h"
#include "session.h"
#include "temp_folder.h"
#include "text.h"
#include "times.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>
#endif

namespace fs = std::filesystem;

namespace lzhost {
namespace {

// ExitFailed means the archive could be worked on but an entry, a pattern or the archive's end was
// not in order. ExitUsage covers whatever keeps the work from being done: a bad command line, an
// unusable module, an archive that cannot be opened, no output folder. An interrupted run returns
// InterruptExitCode() instead.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

void Problem(std::string_view who, std::string_view what) {
  FlushStdout();
  fmt::print(stderr, "lzhost: {}: {}\n", Printable(who), what);
}

// Each letter has a fixed place, which keeps the column five wide: 0x21 gives ".R..A".
std::string AttributeLetters(std::uint32_t a) {
  std::string s = ".....";
  if (a & 0x10) s[0] = 'D';
  if (a & 0x01) s[1] = 'R';
  if (a & 0x02) s[2] = 'H';
  if (a & 0x04) s[3] = 'S';
  if (a & 0x20) s[4] = 'A';
  return s;
}

// Packed size as a share of the unpacked one: 300 of 1000 gives "30.0%". A size of zero, as an
// empty file has, gives "-" and avoids the division.
std::string RatioText(std::int64_t packed, std::int64_t size) {
  if (size <= 0) return "-";
  return fmt::format("{:.1f}%", static_cast<double>(packed) * 100.0 / static_cast<double>(size));
}

// The entry's last-write time as Unix seconds; none for an MS-DOS date of 0
// (no time stored), which the module lists as FILETIME 0.
std::optional<std::int64_t> UnixTimeOf(const ListedEntry& e) {
  if (e.lastWrite == 0) return std::nullopt;
  return FileTimeToUnix(e.lastWrite);
}

// l's and v's column: the local time, or "-" when none is stored.
std::string LocalTimeOf(const ListedEntry& e) {
  const auto t = UnixTimeOf(e);
  std::string when = t ? LocalTimeText(*t) : std::string();
  if (when.empty()) when.assign(1, '-');  // not = "-": GCC 12 takes that for an overlapping copy (-Wrestrict)
  return when;
}

// A folder's name ends in exactly one added '/' unless it has one already. The empty() test must
// come first, since back() on an empty string is undefined.
std::string EntryName(const ListedEntry& e) {
  std::string name = e.name;
  if (e.directory && (name.empty() || name.back() != '/')) name += '/';
  return name;
}

// The reason a listing stopped early, or empty.
std::string ListEndText(const Listing& listing) {
  switch (listing.end) {
    case ListEnd::Complete: return {};
    case ListEnd::Truncated: return "truncated: the last entry's data runs past the end of the file";
    case ListEnd::DamagedHeader: {
      ListedEntry last;
      last.name = listing.lastName;
      last.directory = listing.lastDirectory;
      return "damaged header " +
             (listing.count == 0 ? std::string("at its first entry") : "after " + Printable(EntryName(last))) +
             "; the entries behind it cannot be read";
    }
  }
  return {};
}

// The entry's name as l and v show it; a link with what it points to.
std::string NameWithLink(const ListedEntry& e, const EntryDetails* d) {
  std::string name = Printable(EntryName(e));
  if (d != nullptr && d->link) name += " -> " + (d->link->empty() ? std::string("(target lost)") : Printable(*d->link));
  return name;
}

// l: the table, a row per entry as it is listed.
class Table {
 public:
  explicit Table(bool quiet) : quiet_(quiet) {}

  void Row(const ListedEntry& e) {
    Head();
    const std::string when = LocalTimeOf(e);
    Out("{:>10} {:>10} {:>7}  {:<19}  {}  {:<4}  {}\n", e.size, e.packed, RatioText(e.packed, e.size), when,
        AttributeLetters(e.attributes), e.hasCrc ? fmt::format("{:04X}", e.crc & 0xFFFF) : "----",
        NameWithLink(e, e.hasDetails ? &e.details : nullptr));
  }

  void End(const Listing& listing) {
    Head();
    if (quiet_) return;
    Out("{}\n", Rule);
    const std::uint64_t n = listing.count;
    Out("{:>10} {:>10} {:>7}  {:<19}  {:<5}  {:<4}  {} {}\n", listing.size, listing.packed,
        RatioText(listing.packed, listing.size), "", "", "", n, n == 1 ? "entry" : "entries");
  }

 private:
  static constexpr const char* Rule = "---------- ---------- -------  -------------------  -----  ----  ----";

  void Head() {
    if (quiet_ || headed_) return;
    headed_ = true;
    Out("{:>10} {:>10} {:>7}  {:<19}  {:<5}  {:<4}  {}\n", "Size", "Packed", "Ratio", "Last write", "Attr", "CRC",
        "Name");
    Out("{}\n", Rule);
  }

  bool quiet_;
  bool headed_ = false;
};

// A Unix mode as ls shows it: "-rw-r--r--", "drwxr-xr-x".
std::string ModeText(std::uint16_t mode) {
  const std::uint16_t type = mode & 0xF000;
  std::string s = type == 0x4000 ? "d" : type == 0xA000 ? "l" : type == 0x8000 || type == 0 ? "-" : "?";
  constexpr const char* Letters = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) s += (mode >> (8 - i)) & 1 ? Letters[i] : '-';
  // setuid, setgid, sticky: over the execute letters.
  const auto special = [&](std::uint16_t bit, std::size_t at, char on, char off) {
    if (mode & bit) s[at] = s[at] == '-' ? off : on;
  };
  special(0x800, 3, 's', 'S');
  special(0x400, 6, 's', 'S');
  special(0x200, 9, 't', 'T');
  return s;
}

std::string OwnerText(const EntryDetails& d) {
  std::string user = !d.user.empty() ? d.user : d.uid ? std::to_string(*d.uid) : std::string();
  std::string group = !d.group.empty() ? d.group : d.gid ? std::to_string(*d.gid) : std::string();
  if (user.empty() && group.empty()) return "-";
  return (user.empty() ? "-" : user) + "/" + (group.empty() ? "-" : group);
}

// v: the table of l with the header's fields the listing does not carry;
// a comment goes on a line of its own below its entry. A row per entry as
// it is listed.
class VerboseTable {
 public:
  explicit VerboseTable(bool quiet) : quiet_(quiet) {}

  void Row(const ListedEntry& e) {
    Head();
    const EntryDetails d = e.hasDetails ? e.details : EntryDetails{};
    const std::string when = LocalTimeOf(e);
    Out("{:>10} {:>10} {:>7}  {:<5}  {:>2}  {:<9}  {:<10}  {:<15}  {:<19}  {}  {:<4}  {}\n", e.size, e.packed,
        RatioText(e.packed, e.size), Printable(d.method), d.level, OsName(d.os), d.mode ? ModeText(*d.mode) : "-",
        Printable(OwnerText(d)), when, AttributeLetters(e.attributes),
        e.hasCrc ? fmt::format("{:04X}", e.crc & 0xFFFF) : "----", NameWithLink(e, &d));
    if (!d.comment.empty()) Out("{:>12}comment: {}\n", "", Printable(d.comment));
  }

  void End(const Listing& listing) {
    Head();
    if (quiet_) return;
    Out("{}\n", Rule);
    const std::uint64_t n = listing.count;
    Out("{:>10} {:>10} {:>7}  {:<85}{} {}\n", listing.size, listing.packed, RatioText(listing.packed, listing.size), "",
        n, n == 1 ? "entry" : "entries");
  }

 private:
  static constexpr const char* Rule =
      "---------- ---------- -------  -----  --  ---------  ----------  ---------------  "
      "-------------------  -----  ----  ----";

  void Head() {
    if (quiet_ || headed_) return;
    headed_ = true;
    Out("{:>10} {:>10} {:>7}  {:<5}  {:<2}  {:<9}  {:<10}  {:<15}  {:<19}  {:<5}  {:<4}  {}\n", "Size", "Packed",
        "Ratio", "Meth.", "Lv", "OS", "Mode", "Owner", "Last write", "Attr", "CRC", "Name");
    Out("{}\n", Rule);
  }

  bool quiet_;
  bool headed_ = false;
};

// The unsigned cast gives two digits per byte even where char is signed, so 0x83 becomes "83".
// Stored names may be in any code page, and hex carries their bytes through JSON unchanged.
std::string HexBytes(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += fmt::format("{:02x}", static_cast<std::uint8_t>(c));
  return out;
}

// The header's fields of one entry in JSON, after the listing's: method, OS,
// level always, the Unix ones and the comment where the header has them.
std::string JsonDetailFields(const EntryDetails* d) {
  if (d == nullptr) return ", \"method\": null, \"os\": null, \"level\": null";
  std::string out = fmt::format(", \"method\": {}, \"os\": {}, \"level\": {}", JsonString(d->method),
                                d->os == 0 ? "null" : JsonString(OsName(d->os)), d->level);
  if (d->mode) out += fmt::format(", \"mode\": {}, \"mode_text\": {}", *d->mode, JsonString(ModeText(*d->mode)));
  if (d->uid) out += fmt::format(", \"uid\": {}, \"gid\": {}", *d->uid, *d->gid);
  if (!d->user.empty()) out += ", \"user\": " + JsonString(d->user);
  if (!d->group.empty()) out += ", \"group\": " + JsonString(d->group);
  if (!d->comment.empty()) out += ", \"comment\": " + JsonString(d->comment);
  if (d->link) out += ", \"link\": " + JsonString(*d->link);
  return out;
}

// The fields of one entry in every JSON document (l, t, x), without braces.
std::string JsonEntryFields(const ListedEntry& e, const EntryDetails* d) {
  const auto unixTime = UnixTimeOf(e);
  const std::string utc = unixTime ? UtcIsoText(*unixTime) : std::string();
  const std::string local = unixTime ? LocalTimeText(*unixTime) : std::string();
  return fmt::format(
      "\"name\": {}, \"directory\": {}, \"size\": {}, \"packed\": {}, \"ratio\": {}, "
      "\"last_write\": {}, \"last_write_local\": {}, \"last_write_filetime\": {}, "
      "\"attributes\": {}, \"attribute_letters\": {}, \"crc\": {}, \"name_hex\": \"{}\"",
      JsonString(e.name), e.directory ? "true" : "false", e.size, e.packed,
      e.size > 0 ? fmt::format("{:.1f}", static_cast<double>(e.packed) * 100.0 / static_cast<double>(e.size))
                 : "null",
      utc.empty() ? "null" : JsonString(utc), local.empty() ? "null" : JsonString(local), e.lastWrite,
      e.attributes, JsonString(AttributeLetters(e.attributes)), e.hasCrc ? std::to_string(e.crc) : "null",
      HexBytes(e.rawName)) + JsonDetailFields(d);
}

// The results of t and x after an entry's fields.
std::string JsonResultFields(const EntryReport& r) {
  // The text starts with a comma because PrintJson appends it directly to the fields from
  // JsonEntryFields.
  std::string errors;
  for (const std::string& e : r.errors) errors += (errors.empty() ? "" : ", ") + JsonString(e);
  return fmt::format(", \"result\": {}, \"path\": {}, \"errors\": [{}]", JsonString(r.result),
                     r.path.empty() ? "null" : JsonString(r.path), errors);
}

const char* ListEndWord(ListEnd end) {
  return end == ListEnd::Complete ? "complete" : end == ListEnd::Truncated ? "truncated" : "damaged header";
}

// Several archives with --json: their documents are the elements of one
// array, separated as they come (an archive that cannot be read has none).
bool JsonArray = false;
int JsonDocuments = 0;

// l --json, and the report of t or x: the same document, with a result per
// entry tested or extracted (those the patterns select) and a summary of the
// results. Written as the entries come.
class JsonDocument {
 public:
  explicit JsonDocument(std::string archiveLabel) : label_(std::move(archiveLabel)) {}

  void Begin(const Listing& listing) {
    if (begun_) return;
    begun_ = true;
    Out("{}{{\n  \"archive\": {},\n  \"format\": {},\n  \"archive_start\": {},\n  \"codepage\": {},\n  \"entries\": [",
        JsonArray && JsonDocuments++ > 0 ? ",\n" : "", JsonString(label_), JsonString(listing.formatName),
        listing.archiveStart, JsonString(listing.codePage));
  }

  void Entry(const ListedEntry& e, const std::string& more = {}) {
    size_ += e.size;
    packed_ += e.packed;
    Out("{}    {{{}{}}}", count_++ == 0 ? "\n" : ",\n", JsonEntryFields(e, e.hasDetails ? &e.details : nullptr), more);
  }

  void Result(const EntryReport& r) {
    const auto bare = [](std::string_view n) { return n.substr(0, n.find_last_not_of('/') + 1); };
    if (r.listed != nullptr && bare(r.listed->name) == bare(r.name)) {
      Entry(*r.listed, JsonResultFields(r));
    } else {
      ListedEntry e;
      e.name = r.name;
      Entry(e, JsonResultFields(r));
    }
  }

  void End(const Listing& listing, const ExtractSummary* run) {
    Begin(listing);
    Out("{}", count_ == 0 ? "],\n" : "\n  ],\n");
    Out("  \"total\": {{\"entries\": {}, \"size\": {}, \"packed\": {}}},\n", count_, size_, packed_);
    if (run != nullptr) {
      std::string unmatched;
      for (const std::string& p : run->unmatchedPatterns) unmatched += (unmatched.empty() ? "" : ", ") + JsonString(p);
      Out("  \"summary\": {{\"ok\": {}, \"failed\": {}, \"refused\": {}, \"kept\": {}, \"skipped\": {}, "
          "\"interrupted\": {}, \"cancelled\": {}, \"unmatched_patterns\": [{}]}},\n",
          run->ok, run->failed, run->refused, run->kept, run->skipped, run->interrupted,
          run->cancelled ? "true" : "false", unmatched);
    }
    Out("  \"end\": {}\n}}\n", JsonString(ListEndWord(listing.end)));
  }

 private:
  std::string label_;
  bool begun_ = false;
  std::uint64_t count_ = 0;
  std::int64_t size_ = 0, packed_ = 0;
};

// One archive: `archiveArg` as the user named it (or "-").
int RunArchive(const Module& module, const Arguments& args, const std::string& archiveArg) {
  std::error_code ec;
  std::string why;
  // Standard input as the archive ("-") and p's stored entries need a file
  // each: the module opens archives by name and writes stored entries to files.
  const bool fromStdin = archiveArg == "-";
  const std::string archiveLabel = fromStdin ? "(standard input)" : archiveArg;
  TempFolder temporary;
  if ((fromStdin || args.command == "p") && !temporary.Create(why)) {
    Problem(archiveLabel, why);
    return ExitUsage;
  }
  fs::path archive;
  if (fromStdin) {
    archive = temporary.File("archive");
    SetBinaryInput();
    // Read no further than the first MiB when that is no archive (an
    // endless stream of zeros would fill the temporary folder).
    switch (SpoolToFile(stdin, archive, why, HeadSize, [&] { return StartsAnArchive(module, archive); })) {
      case CopyEnd::Done: break;
      case CopyEnd::Failed: Problem(archiveLabel, "cannot read the archive: " + why); return ExitUsage;
      case CopyEnd::Rejected: Problem(archiveLabel, "not an LZH archive"); return ExitUsage;
      case CopyEnd::Interrupted: Problem(archiveLabel, "interrupted"); return InterruptExitCode();
    }
  } else {
    archive = fs::absolute(FsPath(archiveArg), ec);
    // A FIFO or a device would be read twice (lzhost reads its start, the
    // module opens it again) and could block for ever.
    if (fs::exists(archive, ec) && !fs::is_regular_file(archive, ec) && !fs::is_directory(archive, ec)) {
      Problem(archiveLabel, "not a regular file: lzhost reads archives from files only (or '-' for standard input)");
      return ExitUsage;
    }
  }
  ArchiveFile archiveFile;
  if (!archiveFile.Open(archive, why)) {
    Problem(archiveLabel, "cannot open the archive: " + why);
    return ExitUsage;
  }
  archive = archiveFile.Name();

  // l and v show each entry as it is listed; t, x, e and p keep what they
  // need of it in a temporary file (sizes, folder flags and methods; every
  // field for JSON), so that nothing grows with the entries.
  const bool listOnly = args.command == "l" || args.command == "v";
  const bool progress = !args.quiet && IsTerminal(stderr);
  Table table(args.quiet);
  VerboseTable verbose(args.quiet);
  JsonDocument json(archiveLabel);
  ListedEntries listed;
  std::int64_t selectedBytes = 0;
  ListOptions listOptions;
  listOptions.codePage = args.codePage;
  listOptions.wantRawNames = args.json;
  listOptions.wantDetails = true;  // l too: a link shows what it points to
  listOptions.temporary = &temporary;
  if (listOnly && args.json) {
    listOptions.beforeEntries = [&](const Listing& first) { json.Begin(first); };
    listOptions.onEntry = [&](const ListedEntry& e) { json.Entry(e); };
  } else if (listOnly) {
    listOptions.onEntry = [&](const ListedEntry& e) { args.command == "v" ? verbose.Row(e) : table.Row(e); };
  } else {
    if (!listed.Start(temporary, args.json, why)) {
      Problem(archiveLabel, why);
      return ExitUsage;
    }
    listOptions.onEntry = [&](const ListedEntry& e) {
      listed.Add(e);
      const auto selects = [&](const std::string& p) { return PatternSelects(p, e.name); };
      if (progress && !e.directory && (args.patterns.empty() || std::any_of(args.patterns.begin(), args.patterns.end(), selects)))
        selectedBytes += e.size;
    };
  }
  bool readable = false;
  const Listing listing = ListArchive(module, archive, readable, why, listOptions);
  if (InterruptRequested()) {
    FlushStdout();
    Problem(archiveLabel, "interrupted");
    return InterruptExitCode();
  }
  if (!readable) {
    Problem(archiveLabel, "cannot open the archive: " + why);
    return ExitUsage;
  }
  if (!listing.opened) {
    Problem(archiveLabel, "not an LZH archive");
    return ExitUsage;
  }
  if (!archiveFile.Unchanged()) {
    FlushStdout();
    Problem(archiveLabel, ArchiveChangedText);
    return ExitFailed;
  }
  if (listing.damagedStart)
    Problem(archiveLabel, fmt::format("the first header is damaged; the entries from offset {} on are those after it",
                                      listing.archiveStart));

  if (listOnly) {
    if (args.json)
      json.End(listing, nullptr);
    else if (args.command == "v")
      verbose.End(listing);
    else
      table.End(listing);
    if (listing.end != ListEnd::Complete) Problem(archiveLabel, ListEndText(listing));
    if (InterruptRequested()) return InterruptExitCode();
    return listing.end == ListEnd::Complete && listing.errors.empty() && !listing.damagedStart ? ExitOk : ExitFailed;
  }
  if (!listed.Rewind(why)) {
    Problem(archiveLabel, why);
    return ExitUsage;
  }

  // Patterns that name files: archives the shell expanded from an unquoted
  // wildcard (lzhost t *.lzh), known before lzhost leaves this folder.
  std::vector<bool> namesFile;
  for (const std::string& pattern : args.patterns) namesFile.push_back(fs::is_regular_file(FsPath(pattern), ec));

  ExtractOptions options;
  options.testMode = args.command == "t";
  options.toStdout = args.command == "p";
  options.flat = args.command == "e";
  options.json = args.json;
  options.keepBroken = args.keepBroken;
  options.quiet = args.quiet;
  options.mayAsk = !fromStdin;
  options.overwrite = args.yes ? Overwrite::Always : args.no ? Overwrite::Never : Overwrite::Ask;
  options.patterns = args.patterns;
  options.archiveLabel = archiveLabel;
  options.outputLabel = args.output;
  options.maxSize = args.maxSize;
  options.selectedBytes = selectedBytes;
  options.listed = &listed;
  options.archiveFile = &archiveFile;
  const fs::path output = fs::absolute(FsPath(args.output), ec);
  fs::path firstMade;  // the outermost folder of the output path that this run makes
  if (options.toStdout) {
    temporary.File(StdoutEntryFile);
    fs::current_path(temporary.Path(), ec);
    if (ec) {
      Problem(PathUtf8(temporary.Path()), "cannot enter the temporary folder: " + ec.message());
      return ExitUsage;
    }
  } else if (!options.testMode) {
    // Entries are handed to the module relative to the output folder.
    for (fs::path p = output.lexically_normal(); !p.empty() && !fs::exists(p, ec) && p != p.parent_path();
         p = p.parent_path())
      firstMade = p;
    fs::create_directories(output, ec);
    if (!ec && !fs::is_directory(output, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
      Problem(args.output, "cannot create the output folder: " + ec.message());
      return ExitUsage;
    }
    fs::current_path(output, ec);
    if (ec) {
      Problem(args.output, "cannot enter the output folder: " + ec.message());
      return ExitUsage;
    }
  }
  if (InterruptRequested()) return InterruptExitCode();

  const auto report = [&](const EntryReport& r) {
    if (!args.json) return;
    json.Begin(listing);
    json.Result(r);
  };
  const ExtractSummary s = ExtractArchive(module, archive, listing, options, report);
  if (options.toStdout) {
    // Out of the temporary folder before it goes.
    fs::current_path(temporary.Path().parent_path(), ec);
  }
  for (std::size_t i = 0; i < s.unmatchedPatterns.size(); ++i) {
    const std::string& pattern = s.unmatchedPatterns[i];
    const auto at = std::find(args.patterns.begin(), args.patterns.end(), pattern) - args.patterns.begin();
    if (at < static_cast<std::ptrdiff_t>(namesFile.size()) && namesFile[static_cast<std::size_t>(at)])
      Problem(pattern, "no entry matches; it is a file: for several archives, quote the wildcard (lzhost " +
                           args.command + " '*.lzh')");
    else
      Problem(pattern, "no entry matches");
  }
  if (args.json && !s.archiveError) {
    json.End(listing, &s);
  } else if (!args.quiet && !s.archiveError && !options.toStdout) {
    const int n = s.ok + s.failed + s.refused + s.kept + s.skipped + s.interrupted;
    std::string parts = fmt::format("{} ok", s.ok);
    const std::pair<int, const char*> counts[] = {{s.failed, "failed"}, {s.refused, "refused"}, {s.kept, "kept"},
                                                  {s.skipped, "skipped"}, {s.interrupted, "stopped"}};
    for (const auto& [count, word] : counts)
      if (count > 0) parts += fmt::format(", {} {}", count, word);
    if (options.testMode)
      Out("Tested {} {}: {}\n", n, n == 1 ? "entry" : "entries", parts);
    else
      Out("Extracted {} {} into {}: {}\n", n, n == 1 ? "entry" : "entries", Printable(args.output), parts);
  }
  if (s.interruptedRun) {
    // The output folders this run made go too while they are empty.
    if (!firstMade.empty()) {
      fs::current_path(firstMade.parent_path(), ec);
      for (fs::path p = output.lexically_normal(); p.native().size() >= firstMade.native().size(); p = p.parent_path())
        if (!fs::is_empty(p, ec) || ec || !fs::remove(p, ec)) break;
    }
    Problem(archiveLabel, "interrupted");
    return InterruptExitCode();
  }
  if (s.cancelled) Problem(archiveLabel, "extraction cancelled");
  if (s.archiveError) return ExitUsage;
  if (s.archiveChanged) return ExitFailed;
  const bool allGood = s.failed == 0 && s.refused == 0 && s.interrupted == 0 && !s.otherErrors &&
                       !s.cancelled && s.unmatchedPatterns.empty() && !listing.damagedStart;
  return allGood ? ExitOk : ExitFailed;
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// A quoted wildcard in the archive's name (unzip's and 7-Zip's way): the
// files of its folder whose names it matches, sorted; the folder part is
// taken as it is. Nothing when the name has no wildcard in its last part or
// names an existing file as it is.
std::optional<std::vector<std::string>> ArchivesMatching(const std::string& given) {
  std::error_code ec;
  const std::size_t slash = given.find_last_of(
#if defined(_WIN32)
      "/\\"
#else
      "/"
#endif
  );
  const std::string folder = slash == std::string::npos ? std::string() : given.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
  if (given == "-" || !HasWildcard(name) || fs::exists(FsPath(given), ec)) return std::nullopt;
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(FsPath(folder.empty() ? "." : folder), ec)) {
    const std::string file = PathUtf8(entry.path().filename());
    if (entry.is_regular_file(ec) && WildcardMatch(name, file)) found.push_back(folder + file);
  }
  std::sort(found.begin(), found.end());
  return found;
}

int Run(Arguments args) {
  std::error_code ec;
#if defined(_WIN32)
  // The module follows the system's code pages; lzhost cannot choose others.
  const CodePage system = CurrentCodePage();
  if (const auto named = CodePageNamed(args.codePage);
      named && (named->oem != system.oem || named->ansi != system.ansi || named->names != system.names)) {
    Problem("--codepage " + args.codePage, "the format module on Windows uses the system's code pages (" + system.name + ")");
    return ExitUsage;
  }
#else
  // LZH_CODEPAGE, which the module reads, chooses for lzhost too unless
  // --codepage does (lzhost then sets it for the module).
  if (const char* env = std::getenv("LZH_CODEPAGE"); !args.codePageGiven && env != nullptr && *env != '\0') {
    if (std::string_view(env) != "auto" && !CodePageNamed(env)) {
      Problem(std::string("LZH_CODEPAGE=") + env, "unknown code page (known: " + CodePageNames() + ")");
      return ExitUsage;
    }
    args.codePage = env;
  }
#endif
  const fs::path modulePath = args.module.empty() ? DefaultModulePath() : FsPath(args.module);
  Module module;
  std::string why;
  if (!LoadModule(modulePath, module, why)) {
    Problem(PathUtf8(modulePath), "cannot use the format module: " + why);
    return ExitUsage;
  }
  if (!PrepareModule(module)) {
    Problem(PathUtf8(modulePath), "the format module refused to start");
    return ExitUsage;
  }
  const std::optional<std::vector<std::string>> archives = ArchivesMatching(args.archive);
  if (!archives) return RunArchive(module, args, args.archive);
  if (archives->empty()) {
    Problem(args.archive, "no archive matches");
    return ExitUsage;
  }
  // Each in turn from where lzhost started, under a line naming it (not in
  // p's data); --json gives an array of the documents.
  const fs::path start = fs::current_path(ec);
  const bool headers = !args.quiet && !args.json && args.command != "p";
  int worst = ExitOk;
  int good = 0;
  JsonArray = args.json;
  if (args.json) Out("[\n");
  for (std::size_t i = 0; i < archives->size(); ++i) {
    if (headers) Out("{}Archive: {}\n", i == 0 ? "" : "\n", Printable((*archives)[i]));
    FlushStdout();
    const int code = RunArchive(module, args, (*archives)[i]);
    fs::current_path(start, ec);
    good += code == ExitOk ? 1 : 0;
    worst = std::max(worst, code);
    if (InterruptRequested()) return InterruptExitCode();
  }
  if (args.json) Out("]\n");
  if (headers) {
    const std::size_t n = archives->size();
    Out("\n{} archives: {} ok", n, good);
    if (good != static_cast<int>(n)) Out(", {} with errors", n - static_cast<std::size_t>(good));
    Out("\n");
  }
  return worst;
}

// The command line as UTF-8 strings.
std::vector<std::string> CommandLineWords(int argc, char** argv) {
  std::vector<std::string> args;
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  // The wide command line is used because argv holds the arguments in the ANSI code page, which
  // cannot express every file name.
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 0; i < n; ++i) {
    const std::wstring_view w(wide[i]);
    std::string utf8;
    Utf16ToUtf8(std::u16string(w.begin(), w.end()), utf8);
    args.push_back(std::move(utf8));
  }
  // The array and its strings are a single block; the words were copied as UTF-8 above, so none of
  // them points into it.
  LocalFree(wide);
#else
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  return args;
}

int Main(int argc, char** argv) {
  SetUpConsole();
  std::vector<std::string> words = CommandLineWords(argc, argv);
  if (!words.empty()) words.erase(words.begin());
  const CommandLine line = ParseCommandLine(words);
  if (!line.run) {
    std::fputs(line.toStdout.c_str(), stdout);
    std::fputs(line.toStderr.c_str(), stderr);
    return line.exitCode == 0 ? ExitOk : ExitUsage;
  }
  InstallInterruptHandler();
  int code = Run(line.arguments);
  // Output that did not reach its file is an error, whatever else went well.
  if (!FlushStdout()) {
    Problem("standard output", std::string("write error: ") + std::strerror(StdoutError()));
    if (code == ExitOk) code = ExitFailed;
  }
  return code;
}

}  // namespace
}  // namespace lzhost

int main(int argc, char** argv) { return lzhost::Main(argc, argv); }
