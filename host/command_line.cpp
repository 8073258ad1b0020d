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
#include <string_view>

#include "code_page.h"
#include "text.h"

namespace lzhost {

namespace {

constexpr const char* Help =
    "Usage: lzhost [OPTIONS] COMMAND ARCHIVE [PATTERN...]\n"
    "Lists, tests and extracts LZH archives (.lzh, .lha) through the LZH format module.\n"
    "\n"
    "Commands:\n"
    "  l, list       list the entries of ARCHIVE\n"
    "  t, test       test the entries (all, or those the PATTERNs select)\n"
    "  x, extract    extract the entries (all, or those the PATTERNs select)\n"
    "  p             write the entries' data to standard output, one after the other, and nothing else;\n"
    "                a CRC error still fails the run, though the entry's bytes have gone out by then\n"
    "ARCHIVE - reads the archive from standard input.\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR    x: the output folder (default: the current folder; made when missing)\n"
    "  -y, --yes           x: overwrite existing files without asking\n"
    "  -n, --no            x: never overwrite existing files\n"
    "      --keep-broken   x: keep files whose CRC does not match\n"
    "      --max-size BYTES  t, x, p: unpack at most BYTES in all (suffix K, M or G for KiB, MiB, GiB);\n"
    "                      an entry that would pass it is refused. For archives from unknown sources:\n"
    "                      a few bytes of an archive may honestly unpack to gigabytes\n"
    "      --json          l, t, x: one JSON document for scripts (entries, results, totals)\n"
    "  -q, --quiet         print only errors (l: no header and total lines)\n"
    "      --module PATH   the format module to load (default: lzh.so / lzh.dll beside lzhost)\n"
    "      --codepage CP   code page of the names: auto (default), 437, 850, 932, utf-8, ...\n"
    "                      (auto: UTF-8 if the names are, else Shift-JIS (932) if they are, else 437;\n"
    "                      on Windows the system's code pages are used)\n"
    "  -h, --help          print this help and exit\n"
    "      --version       print the version and exit\n"
    "Options may also follow the command; after \"--\" every word is an archive or a pattern.\n"
    "\n"
    "Patterns: * (any run of characters within a path component), ? (one character), [abc], [a-z],\n"
    "[!abc]; ASCII letters match in either case. A pattern selects the entries whose whole path,\n"
    "leading folder or (for a pattern without /) last component it matches.\n"
    "\n"
    "Without -y or -n, lzhost asks before overwriting when run on a terminal (yes, no, all, skip all, cancel)\n"
    "and keeps existing files otherwise.\n"
    "Names are shown and created as UTF-8. On Linux, files and folders get the Unix permissions an archive\n"
    "stores (less the umask; never setuid, setgid or sticky); owner and group are never changed.\n"
    "Exit codes: 0 all good; 1 an entry failed (or was refused, or a pattern matched nothing); 2 usage error, "
    "unreadable or unrecognised archive; 128 + the signal's number when stopped by one (130 Ctrl-C, SIGINT;\n"
    "143 SIGTERM; 129 SIGHUP), partial files removed.\n";

constexpr const char* ShortUsage =
    "Usage: lzhost [OPTIONS] l|t|x|p ARCHIVE [PATTERN...]\n"
    "Run 'lzhost --help' for more information.\n";

// Options without a short form get codes above every character.
enum : int { Version = 256, Module, Json, KeepBroken, CodePageOption, MaxSize };

struct OptionRow {
  const char* name;
  int code;             // the short option's letter, or a code above 255
  bool takesValue;
  const char* commands;  // the commands it applies to; nullptr: every one
};

constexpr OptionRow Options[] = {
    {"help", 'h', false, nullptr},       {"version", Version, false, nullptr}, {"quiet", 'q', false, nullptr},
    {"module", Module, true, nullptr},   {"json", Json, false, "ltx"},           {"output", 'o', true, "x"},
    {"yes", 'y', false, "x"},            {"no", 'n', false, "x"},              {"keep-broken", KeepBroken, false, "x"},
    {"codepage", CodePageOption, true, nullptr}, {"max-size", MaxSize, true, "txp"},
};

// A size such as 1000, 64K, 512M or 2G (binary multiples); false when it is
// none, or 0, or too large.
bool ParseSize(std::string_view text, std::uint64_t& size) {
  std::uint64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);  // digits only: no sign, no space
  if (error != std::errc() || stop == text.data()) return false;
  unsigned shift = 0;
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
  if (value == 0 || value > (std::numeric_limits<std::uint64_t>::max() >> shift)) return false;
  size = value << shift;
  return true;
}

struct CommandName {
  const char* shortName;
  const char* longName;
};
constexpr CommandName Commands[] = {{"l", "list"}, {"t", "test"}, {"x", "extract"}, {"p", "p"}};

const OptionRow* Row(int code) {
  for (const OptionRow& row : Options)
    if (row.code == code) return &row;
  return nullptr;
}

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
  const std::string_view name = word.substr(0, word.find('='));
  for (const OptionRow& row : Options) {
    if (row.code != optopt || optopt == 0) continue;
    if (code == ':' && row.takesValue) return "option --" + std::string(row.name) + " needs a value";
    if (!row.takesValue) return "option --" + std::string(row.name) + " takes no value";
  }
  return "unknown option '" + Printable(name) + "'";
}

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
    longOptions.push_back({row.name, row.takesValue ? required_argument : no_argument, nullptr, row.code});
    if (row.code < 256) {
      optionLetters += static_cast<char>(row.code);
      if (row.takesValue) optionLetters += ':';
    }
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> copies(words);  // getopt_long wants writable words
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("lzhost"));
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
    const int reading = std::max(optind, 1);  // the word getopt_long goes on with
    const int code = getopt_long(argc, argv.data(), optionLetters.c_str(), longOptions.data(), nullptr);
    if (code == -1) break;
    switch (code) {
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
        if (std::string_view(optarg) != "auto" && !CodePageNamed(optarg))
          return UsageError("unknown code page '" + Printable(optarg) + "' (known: " + CodePageNames() + ")");
        args.codePage = optarg;
        break;
      default: break;
    }
    given.push_back(code);
  }
  for (int i = optind; i < argc; ++i) plain.emplace_back(argv[i]);

  const auto asked = [&](int code) { return std::find(given.begin(), given.end(), code) != given.end(); };
  if (asked(Version)) {
    result.toStdout = std::string("lzhost ") + LZHOST_VERSION + "\n";
    return result;
  }
  if (asked('h')) {
    result.toStdout = Help;
    return result;
  }
  if (plain.empty()) return UsageError("no command given");
  for (const CommandName& c : Commands)
    if (plain[0] == c.shortName || plain[0] == c.longName) args.command = c.shortName;
  if (args.command.empty()) return UsageError("unknown command '" + Printable(plain[0]) + "'");
  if (plain.size() < 2) return UsageError("no archive given");
  args.archive = plain[1];
  args.patterns.assign(plain.begin() + 2, plain.end());
  if (args.command == "l" && !args.patterns.empty())
    return UsageError("unexpected word '" + Printable(args.patterns[0]) + "': l takes no patterns");
  for (const int code : given) {
    const OptionRow& row = *Row(code);
    if (row.commands != nullptr && std::strchr(row.commands, args.command[0]) == nullptr)
      return UsageError("option " + Spelling(row) + " does not apply to " + args.command);
  }
  if (args.yes && args.no) return UsageError("-y and -n exclude each other");
  result.run = true;
  return result;
}

}  // namespace lzhost
