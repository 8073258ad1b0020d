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

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

void Problem(std::string_view who, std::string_view what) {
  std::fflush(stdout);
  fmt::print(stderr, "lzhost: {}: {}\n", Printable(who), what);
}

std::string AttributeLetters(std::uint32_t a) {
  std::string s = ".....";
  if (a & 0x10) s[0] = 'D';
  if (a & 0x01) s[1] = 'R';
  if (a & 0x02) s[2] = 'H';
  if (a & 0x04) s[3] = 'S';
  if (a & 0x20) s[4] = 'A';
  return s;
}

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

std::string LocalTimeOf(const ListedEntry& e) {
  const auto t = UnixTimeOf(e);
  return t ? LocalTimeText(*t) : std::string();
}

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
    case ListEnd::DamagedHeader:
      return "damaged header " +
             (listing.entries.empty() ? std::string("at its first entry")
                                      : "after " + Printable(EntryName(listing.entries.back()))) +
             "; the entries behind it cannot be read";
  }
  return {};
}

// The entry's name as l and v show it; a link with what it points to.
std::string NameWithLink(const ListedEntry& e, const EntryDetails* d) {
  std::string name = Printable(EntryName(e));
  if (d != nullptr && d->link) name += " -> " + (d->link->empty() ? std::string("(target lost)") : Printable(*d->link));
  return name;
}

void PrintTable(const Listing& listing, bool quiet) {
  constexpr const char* Rule = "---------- ---------- -------  -------------------  -----  ----  ----";
  if (!quiet) {
    fmt::print("{:>10} {:>10} {:>7}  {:<19}  {:<5}  {:<4}  {}\n", "Size", "Packed", "Ratio", "Last write",
               "Attr", "CRC", "Name");
    fmt::print("{}\n", Rule);
  }
  std::int64_t size = 0, packed = 0;
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& e = listing.entries[i];
    size += e.size;
    packed += e.packed;
    std::string when = LocalTimeOf(e);
    if (when.empty()) when.assign(1, '-');  // not = "-": GCC 12 takes that for an overlapping copy (-Wrestrict)
    fmt::print("{:>10} {:>10} {:>7}  {:<19}  {}  {:<4}  {}\n", e.size, e.packed, RatioText(e.packed, e.size), when,
               AttributeLetters(e.attributes), e.hasCrc ? fmt::format("{:04X}", e.crc & 0xFFFF) : "----",
               NameWithLink(e, i < listing.details.size() ? &listing.details[i] : nullptr));
  }
  if (!quiet) {
    fmt::print("{}\n", Rule);
    const std::size_t n = listing.entries.size();
    fmt::print("{:>10} {:>10} {:>7}  {:<19}  {:<5}  {:<4}  {} {}\n", size, packed, RatioText(packed, size), "", "",
               "", n, n == 1 ? "entry" : "entries");
  }
}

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
// a comment goes on a line of its own below its entry.
void PrintVerbose(const Listing& listing, bool quiet) {
  constexpr const char* Rule =
      "---------- ---------- -------  -----  --  ---------  ----------  ---------------  "
      "-------------------  -----  ----  ----";
  if (!quiet) {
    fmt::print("{:>10} {:>10} {:>7}  {:<5}  {:<2}  {:<9}  {:<10}  {:<15}  {:<19}  {:<5}  {:<4}  {}\n", "Size", "Packed",
               "Ratio", "Meth.", "Lv", "OS", "Mode", "Owner", "Last write", "Attr", "CRC", "Name");
    fmt::print("{}\n", Rule);
  }
  std::int64_t size = 0, packed = 0;
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& e = listing.entries[i];
    const EntryDetails d = i < listing.details.size() ? listing.details[i] : EntryDetails{};
    size += e.size;
    packed += e.packed;
    std::string when = LocalTimeOf(e);
    if (when.empty()) when.assign(1, '-');
    fmt::print("{:>10} {:>10} {:>7}  {:<5}  {:>2}  {:<9}  {:<10}  {:<15}  {:<19}  {}  {:<4}  {}\n", e.size, e.packed,
               RatioText(e.packed, e.size), Printable(d.method), d.level, OsName(d.os),
               d.mode ? ModeText(*d.mode) : "-", Printable(OwnerText(d)), when, AttributeLetters(e.attributes),
               e.hasCrc ? fmt::format("{:04X}", e.crc & 0xFFFF) : "----", NameWithLink(e, &d));
    if (!d.comment.empty()) fmt::print("{:>12}comment: {}\n", "", Printable(d.comment));
  }
  if (!quiet) {
    fmt::print("{}\n", Rule);
    const std::size_t n = listing.entries.size();
    fmt::print("{:>10} {:>10} {:>7}  {:<85}{} {}\n", size, packed, RatioText(packed, size), "", n,
               n == 1 ? "entry" : "entries");
  }
}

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

// l --json, and with `run` the report of t or x: the same document with a
// result per entry tested or extracted (those the patterns select), and a
// summary of the results.
void PrintJson(const Listing& listing, const std::string& archiveLabel, const ExtractSummary* run) {
  std::string out = "{\n";
  out += fmt::format("  \"archive\": {},\n", JsonString(archiveLabel));
  out += fmt::format("  \"format\": {},\n", JsonString(listing.formatName));
  out += fmt::format("  \"archive_start\": {},\n", listing.archiveStart);
  out += fmt::format("  \"codepage\": {},\n", JsonString(listing.codePage));
  out += "  \"entries\": [";
  std::int64_t size = 0, packed = 0;
  std::size_t count = 0;
  const auto add = [&](const ListedEntry& e, const EntryDetails* d, const std::string& more) {
    size += e.size;
    packed += e.packed;
    out += count++ == 0 ? "\n" : ",\n";
    out += "    {" + JsonEntryFields(e, d) + more + "}";
  };
  const auto detailsAt = [&](std::size_t i) { return i < listing.details.size() ? &listing.details[i] : nullptr; };
  if (run == nullptr) {
    for (std::size_t i = 0; i < listing.entries.size(); ++i) add(listing.entries[i], detailsAt(i), "");
  } else {
    for (const EntryReport& r : run->entries) {
      ListedEntry e;
      const EntryDetails* d = nullptr;
      const auto bare = [](std::string_view n) { return n.substr(0, n.find_last_not_of('/') + 1); };
      if (r.listIndex < listing.entries.size() && bare(listing.entries[r.listIndex].name) == bare(r.name)) {
        e = listing.entries[r.listIndex];
        d = detailsAt(r.listIndex);
      } else {
        e.name = r.name;
      }
      add(e, d, JsonResultFields(r));
    }
  }
  out += count == 0 ? "],\n" : "\n  ],\n";
  out += fmt::format("  \"total\": {{\"entries\": {}, \"size\": {}, \"packed\": {}}},\n", count, size, packed);
  if (run != nullptr) {
    std::string unmatched;
    for (const std::string& p : run->unmatchedPatterns) unmatched += (unmatched.empty() ? "" : ", ") + JsonString(p);
    out += fmt::format(
        "  \"summary\": {{\"ok\": {}, \"failed\": {}, \"refused\": {}, \"kept\": {}, \"skipped\": {}, "
        "\"interrupted\": {}, \"cancelled\": {}, \"unmatched_patterns\": [{}]}},\n",
        run->ok, run->failed, run->refused, run->kept, run->skipped, run->interrupted,
        run->cancelled ? "true" : "false", unmatched);
  }
  out += fmt::format("  \"end\": {}\n}}\n", JsonString(ListEndWord(listing.end)));
  fmt::print("{}{}", JsonArray && JsonDocuments++ > 0 ? ",\n" : "", out);
}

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
    if (!SpoolToFile(stdin, archive, why)) {
      Problem(archiveLabel, "cannot read the archive: " + why);
      return ExitUsage;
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
  const bool listingOnly = args.command == "l" || args.command == "v";
  bool readable = false;
  const Listing listing = ListArchive(module, archive, readable, why, args.codePage, args.json);
  if (!readable) {
    Problem(archiveLabel, "cannot open the archive: " + why);
    return ExitUsage;
  }
  if (!listing.opened) {
    Problem(archiveLabel, "not an LZH archive");
    return ExitUsage;
  }
  if (listing.damagedStart)
    Problem(archiveLabel, fmt::format("the first header is damaged; the entries from offset {} on are those after it",
                                      listing.archiveStart));

  if (listingOnly) {
    if (args.json)
      PrintJson(listing, archiveLabel, nullptr);
    else if (args.command == "v")
      PrintVerbose(listing, args.quiet);
    else
      PrintTable(listing, args.quiet);
    if (listing.end != ListEnd::Complete) Problem(archiveLabel, ListEndText(listing));
    if (InterruptRequested()) return InterruptExitCode();
    return listing.end == ListEnd::Complete && listing.errors.empty() && !listing.damagedStart ? ExitOk : ExitFailed;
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

  const ExtractSummary s = ExtractArchive(module, archive, listing, options);
  if (options.toStdout) {
    // Out of the temporary folder before it goes.
    fs::current_path(temporary.Path().parent_path(), ec);
    if (std::fflush(stdout) != 0) Problem("standard output", std::string("write error: ") + std::strerror(errno));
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
    PrintJson(listing, archiveLabel, &s);
  } else if (!args.quiet && !s.archiveError && !options.toStdout) {
    const int n = s.ok + s.failed + s.refused + s.kept + s.skipped + s.interrupted;
    std::string parts = fmt::format("{} ok", s.ok);
    const std::pair<int, const char*> counts[] = {{s.failed, "failed"}, {s.refused, "refused"}, {s.kept, "kept"},
                                                  {s.skipped, "skipped"}, {s.interrupted, "stopped"}};
    for (const auto& [count, word] : counts)
      if (count > 0) parts += fmt::format(", {} {}", count, word);
    if (options.testMode)
      fmt::print("Tested {} {}: {}\n", n, n == 1 ? "entry" : "entries", parts);
    else
      fmt::print("Extracted {} {} into {}: {}\n", n, n == 1 ? "entry" : "entries", Printable(args.output), parts);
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
  if (args.json) fmt::print("[\n");
  for (std::size_t i = 0; i < archives->size(); ++i) {
    if (headers) fmt::print("{}Archive: {}\n", i == 0 ? "" : "\n", Printable((*archives)[i]));
    std::fflush(stdout);
    const int code = RunArchive(module, args, (*archives)[i]);
    fs::current_path(start, ec);
    good += code == ExitOk ? 1 : 0;
    worst = std::max(worst, code);
    if (InterruptRequested()) return InterruptExitCode();
  }
  if (args.json) fmt::print("]\n");
  if (headers) {
    const std::size_t n = archives->size();
    fmt::print("\n{} archives: {} ok", n, good);
    if (good != static_cast<int>(n)) fmt::print(", {} with errors", n - static_cast<std::size_t>(good));
    fmt::print("\n");
  }
  return worst;
}

// The command line as UTF-8 strings.
std::vector<std::string> CommandLineWords(int argc, char** argv) {
  std::vector<std::string> args;
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 0; i < n; ++i) {
    const std::wstring_view w(wide[i]);
    std::string utf8;
    Utf16ToUtf8(std::u16string(w.begin(), w.end()), utf8);
    args.push_back(std::move(utf8));
  }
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
  return Run(line.arguments);
}

}  // namespace
}  // namespace lzhost

int main(int argc, char** argv) { return lzhost::Main(argc, argv); }
