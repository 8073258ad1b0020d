// The command line parser of lzhost: getopt_long over a table of options,
// then the checks of what the words mean together.
//
// No iostreams: lzhost stays free of their start-up cost.
#include "command_line.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "code_page.h"
#include "text.h"

namespace lzhost {

namespace {

// Nothing ties this text to the Options and Commands tables: a new option or command needs its
// lines here as well.
constexpr const char* Help =
    "Usage: lzhost [OPTIONS] COMMAND ARCHIVE [PATTERN...]\n"
    "Lists, tests and extracts LZH archives (.lzh, .lha) through the LZH format\n"
    "module.\n"
    "\n"
    "Commands:\n"
    "  l, list     list the entries of ARCHIVE\n"
    "  v           list them with method, OS, header level, Unix mode and owner\n"
    "  t, test     test the entries (all, or those the PATTERNs select)\n"
    "  x, extract  extract the entries (all, or those the PATTERNs select)\n"
    "  e           extract the files without their folders, all into one folder\n"
    "  p           write the entries' data to standard output, and nothing else;\n"
    "              a CRC error still fails the run, after the entry's bytes\n"
    "ARCHIVE - reads the archive from standard input. A quoted wildcard in\n"
    "ARCHIVE ('*.lzh') names every archive it matches, each done in turn.\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR  x, e: the output folder (default: the current folder;\n"
    "                    made when missing)\n"
    "  -y, --yes         x, e: overwrite existing files without asking\n"
    "  -n, --no          x, e: never overwrite existing files\n"
    "      --keep-broken x, e: keep files whose CRC does not match\n"
    "      --max-size BYTES\n"
    "                    t, x, e, p: unpack at most BYTES in all (suffix K, M or G\n"
    "                    for KiB, MiB, GiB); an entry that would pass it is\n"
    "                    refused. For archives from unknown sources: a few bytes\n"
    "                    of an archive may honestly unpack to gigabytes\n"
    "      --json        l, v, t, x, e: one JSON document for scripts (entries,\n"
    "                    results, totals)\n"
    "  -q, --quiet       print only errors (l, v: no header and total lines)\n"
    "      --module PATH the format module to load (default: lzh.so / lzh.dll\n"
    "                    beside lzhost)\n"
    "      --codepage CP code page of the names: auto (default), 437, 850, 932\n"
    "                    (sjis), euc-jp, utf-8, windows-1252, ...; default: the\n"
    "                    environment's LZH_CODEPAGE, else auto (UTF-8, else\n"
    "                    Shift-JIS, else EUC-JP, that before Shift-JIS for Unix\n"
    "                    archives, else 437). Windows: the system's code pages\n"
    "  -h, --help        print this help and exit\n"
    "      --version     print the version and exit\n"
    "Options may also follow the command; after \"--\" every word is an archive or\n"
    "a pattern.\n"
    "\n"
    "Patterns: * (any run of characters within a path component), ? (one\n"
    "character), [abc], [a-z], [!abc]; ASCII letters match in either case. A\n"
    "pattern selects the entries whose whole path, leading folder or (for a\n"
    "pattern without /) last component it matches.\n"
    "\n"
    "Without -y or -n, lzhost asks before overwriting on a terminal (yes, no, all,\n"
    "skip all, cancel); without one, an existing file is an error.\n"
    "Names are shown and created as UTF-8. On Linux, files and folders get the\n"
    "Unix permissions an archive stores (less the umask; never setuid, setgid or\n"
    "sticky); owner and group are never changed.\n"
    "Exit codes: 0 all good; 1 an entry failed (or was refused, or a pattern\n"
    "matched nothing); 2 usage error, unreadable or unrecognised archive;\n"
    "128 + the signal's number when stopped by one (130 Ctrl-C, SIGINT; 143\n"
    "SIGTERM; 129 SIGHUP), partial files removed. With several archives: the\n"
    "worst of them.\n";

constexpr const char* ShortUsage =
    "Usage: lzhost [OPTIONS] l|v|t|x|e|p ARCHIVE [PATTERN...]\n"
    "Run 'lzhost --help' for more information.\n";

// Options without a short form get codes above every character.
enum : int { Version = 256, Module, Json, KeepBroken, CodePageOption, MaxSize };

// One row drives everything about an option except its effect: getopt_long's short and long lists,
// the check that it fits the command, and its spelling in complaints. The effect is a case in
// ParseCommandLine's switch.
struct OptionRow {
  const char* name;
  int code;             // the short option's letter, or a code above 255
  bool takesValue;
  // Short command letters in one string, searched with strchr: "xe" means x and e.
  const char* commands;  // the commands it applies to; nullptr: every one
};

// --json leaves out p, whose standard output carries the entries' data and nothing else.
constexpr OptionRow Options[] = {
    {"help", 'h', false, nullptr},       {"version", Version, false, nullptr}, {"quiet", 'q', false, nullptr},
    {"module", Module, true, nullptr},   {"json", Json, false, "lvtxe"},         {"output", 'o', true, "xe"},
    {"yes", 'y', false, "xe"},           {"no", 'n', false, "xe"},             {"keep-broken", KeepBroken, false, "xe"},
    {"codepage", CodePageOption, true, nullptr}, {"max-size", MaxSize, true, "txep"},
};

// A size such as 1000, 64K, 512M or 2G (binary multiples); false when it is
// none, or 0, or too large.
bool ParseSize(std::string_view text, std::uint64_t& size) {
  // "64K" reads 64, stops at the K and yields 64 << 10 = 65536. `size` is written only on success,
  // so a refused text leaves the caller's value as it was.
  std::uint64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);  // digits only: no sign, no space
  // A number beyond 64 bits is reported through `error` too, so it is refused and not wrapped.
  if (error != std::errc() || stop == text.data()) return false;
  unsigned shift = 0;
  // Exactly one character may follow the digits: "64KB" leaves two and is refused below.
  if (stop + 1 == end) {
    switch (*stop) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: return false;
    }
  } else if (stop != end) {
    return false;
  }
  // Tested before shifting, since the shift would drop high bits silently. With G the limit is
  // 17179869183: one more would be 2^64.
  if (value == 0 || value > (std::numeric_limits<std::uint64_t>::max() >> shift)) return false;
  size = value << shift;
  return true;
}

struct CommandName {
  const char* shortName;
  const char* longName;
};
// Commands without a long name repeat their letter, which lets ParseCommandLine compare both
// fields alike and UnknownCommand tell them by their length. Where several would fit a mistyped
// word, the earlier row wins.
constexpr CommandName Commands[] = {{"l", "list"}, {"v", "v"}, {"t", "test"}, {"x", "extract"}, {"e", "e"}, {"p", "p"}};

// The complaint about a first word that is no command, with the nearest one:
// lha's bundled forms ("xf", "lv", "e2") start with the command letter, an
// archive named first ("lzhost a.lzh") wants l in front, and a long name
// mistyped by a letter or two ("lsit", "extarct") is that name.
std::string UnknownCommand(const std::string& word) {
  std::string message = "unknown command '" + Printable(word) + "'";
  const std::string lower = AsciiLower(word);
  const auto endsWith = [&](std::string_view end) { return lower.size() > end.size() && lower.ends_with(end); };
  // A bare ".lzh" does not count as an archive name, as endsWith wants something before the
  // suffix.
  if (endsWith(".lzh") || endsWith(".lha") || endsWith(".lzs") || lower.find('/') != std::string::npos)
    return message + "; to list that archive: lzhost l " + Printable(word);
  // The distance of two words in edits of one character.
  const auto distance = [](std::string_view a, std::string_view b) {
    // The Levenshtein table kept as a single row: before round i, row[j] is the cost of turning
    // the first i - 1 characters of a into the first j of b. Swapped letters cost two, so "lsit"
    // is 2 away from "list".
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        // row[j] is about to be overwritten, but the next column still needs the old value as its
        // diagonal.
        const std::size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
  for (const CommandName& c : Commands) {
    const std::string_view longName = c.longName;
    // Words of one or two letters are left to the letter rule below: "lt" is only two edits from
    // "list", yet is more likely a bundle starting with l.
    if (longName.size() > 1 && lower.size() > 2 && distance(lower, longName) <= 2)
      return message + "; did you mean '" + std::string(longName) + "'?";
  }
  // Short words only, so "xf" suggests x, while a longer word that merely starts with a command's
  // letter gets no suggestion.
  if (!lower.empty())
    for (const CommandName& c : Commands)
      if (lower[0] == c.shortName[0] && lower.size() <= 4)
        return message + "; did you mean '" + c.shortName + "'?";
  return message;
}

const OptionRow* Row(int code) {
  for (const OptionRow& row : Options)
    if (row.code == code) return &row;
  return nullptr;
}

// Gives "-o/--output" for an option with a letter and "--json" for one without.
std::string Spelling(const OptionRow& row) {
  std::string s = row.code < 256 ? std::string("-") + static_cast<char>(row.code) + "/" : std::string();
  return s + "--" + row.name;
}

// The complaint of getopt_long's '?' (unknown option, or a value given to a
// flag) or ':' (value missing). `word` is the word it was reading: a long
// option, or short ones (the failing one is optopt, as it may sit inside a
// bundle).
std::string Trouble(int code, std::string_view word) {
  if (word.substr(0, 2) != "--") {
    const std::string name = std::string("-") + static_cast<char>(optopt);
    return code == ':' ? "option " + name + " needs a value" : "unknown option '" + Printable(name) + "'";
  }
  // The value is cut off the name, so that "--colour=red" is reported as '--colour'.
  const std::string_view name = word.substr(0, word.find('='));
  for (const OptionRow& row : Options) {
    // getopt_long sets optopt to the row's code when it knew the option, and to 0 when the name is
    // unknown or an ambiguous abbreviation. So "--json=1" finds the Json row and is told that it
    // takes no value, while an unknown name falls through to the last line.
    if (row.code != optopt || optopt == 0) continue;
    if (code == ':' && row.takesValue) return "option --" + std::string(row.name) + " needs a value";
    if (!row.takesValue) return "option --" + std::string(row.name) + " takes no value";
  }
  return "unknown option '" + Printable(name) + "'";
}

// Builds a fresh result, so that nothing parsed before the error reaches the caller.
CommandLine UsageError(const std::string& message) {
  CommandLine result;
  result.exitCode = 2;
  result.toStderr = "lzhost: " + message + "\n" + ShortUsage;
  return result;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& words) {
  std::string optionLetters = "-:";  // in order; ':' tells a missing value from an unknown option
  std::vector<option> longOptions;
  for (const OptionRow& row : Options) {
    // With a null flag pointer getopt_long returns the row's code itself, which the switch below
    // relies on.
    longOptions.push_back({row.name, row.takesValue ? required_argument : no_argument, nullptr, row.code});
    if (row.code < 256) {
      optionLetters += static_cast<char>(row.code);
      if (row.takesValue) optionLetters += ':';
    }
  }
  // getopt_long finds the end of the table by this all-zero row.
  longOptions.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> copies(words);  // getopt_long wants writable words
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("lzhost"));
  // argv points into the strings of `copies`, which must therefore not be resized or moved while
  // parsing goes on.
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);

  CommandLine result;
  Arguments& args = result.arguments;
  std::vector<std::string> plain;   // the command, the archive and the patterns
  std::vector<int> given;           // codes of the options given
  opterr = 0;
  optind = 0;  // 0, not 1: a full restart of getopt's state, for repeated calls
  for (;;) {
    // Taken before the call, which may move optind past the word that Trouble has to quote. The
    // first time optind is 0, but reading starts at argv[1]. Within a bundle such as "-qz" it
    // stays on that word until the last letter is read.
    const int reading = std::max(optind, 1);  // the word getopt_long goes on with
    const int code = getopt_long(argc, argv.data(), optionLetters.c_str(), longOptions.data(), nullptr);
    if (code == -1) break;
    switch (code) {
      // The leading '-' in optionLetters makes getopt_long return each plain word as code 1, where
      // it stands, so options may come before, between or after them. `continue` keeps that code
      // out of `given`.
      case 1: plain.emplace_back(optarg); continue;
      case '?':
      case ':': return UsageError(Trouble(code, argv[reading]));
      case 'q': args.quiet = true; break;
      case Module: args.module = optarg; break;
      case Json: args.json = true; break;
      case 'o': args.output = optarg; break;
      case 'y': args.yes = true; break;
      case 'n': args.no = true; break;
      case KeepBroken: args.keepBroken = true; break;
      case MaxSize:
        if (!ParseSize(optarg, args.maxSize))
          return UsageError("--max-size needs a size in bytes such as 1000000, 64K, 512M or 2G, not '" +
                            Printable(optarg) + "'");
        break;
      case CodePageOption:
        // "auto" has to be let through by name, as CodePageNamed knows no such page. What is
        // stored is the word as typed, not the page found for it.
        if (std::string_view(optarg) != "auto" && !CodePageNamed(optarg))
          return UsageError("unknown code page '" + Printable(optarg) + "' (known: " + CodePageNames() + ")");
        args.codePage = optarg;
        args.codePageGiven = true;
        break;
      default: break;
    }
    // Plain words have continued and errors have returned, so each code in `given` has a row in
    // Options; the dereference of Row's result below depends on that.
    given.push_back(code);
  }
  // "--" ends the loop with the words after it still unread: in "x a.lzh -- -y" the -y is picked
  // up here as a pattern.
  for (int i = optind; i < argc; ++i) plain.emplace_back(argv[i]);

  const auto asked = [&](int code) { return std::find(given.begin(), given.end(), code) != given.end(); };
  // Answered before the checks on the command, so that "lzhost --version" needs neither command
  // nor archive. An unknown option has already returned an error by now, and --version wins over
  // -h.
  if (asked(Version)) {
    result.toStdout = std::string("lzhost ") + LZHOST_VERSION + "\n";
    return result;
  }
  if (asked('h')) {
    result.toStdout = Help;
    return result;
  }
  if (plain.empty()) return UsageError("no command given");
  // Stored as the letter whichever form was typed: "extract" becomes "x", so the checks below
  // compare letters only.
  for (const CommandName& c : Commands)
    if (plain[0] == c.shortName || plain[0] == c.longName) args.command = c.shortName;
  if (args.command.empty()) return UsageError(UnknownCommand(plain[0]));
  if (plain.size() < 2) return UsageError("no archive given");
  args.archive = plain[1];
  // The size check above guarantees two words, so with no patterns this is an empty range.
  args.patterns.assign(plain.begin() + 2, plain.end());
  if ((args.command == "l" || args.command == "v") && !args.patterns.empty())
    return UsageError("unexpected word '" + Printable(args.patterns[0]) + "': " + args.command + " takes no patterns");
  // Runs once the command is known, because options may stand before it. "-o out t a.lzh" ends
  // here: 't' is not in "xe", so -o/--output does not apply to t.
  for (const int code : given) {
    const OptionRow& row = *Row(code);
    if (row.commands != nullptr && std::strchr(row.commands, args.command[0]) == nullptr)
      return UsageError("option " + Spelling(row) + " does not apply to " + args.command);
  }
  if (args.yes && args.no) return UsageError("-y and -n exclude each other");
  // Set only when every check has passed; help, version and usage errors return before it.
  result.run = true;
  return result;
}

}  // namespace lzhost
