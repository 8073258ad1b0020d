// The command line parser of lzhost.
//
// The words are taken from the back of a reversed list, one at a time, by the
// level (main or subcommand) being parsed. A word is classified as "--", a
// subcommand name, a long option, a short option, "++" or a positional. An
// option or positional a subcommand does not have is passed up to the main
// level; what the main level cannot place either is kept as "missing" and
// reported once everything is read. When all words are read, the option
// values are converted, then help, the requirements and the missing words
// are checked, in that order.
//
// No iostreams: lzhost stays free of their start-up cost.
#include "command_line.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace lzhost {

namespace {

constexpr const char* MainHelp =
    "lzhost lists, tests and extracts LZH archives (.lzh, .lha) through the LZH format module.\n"
    "Usage: lzhost [OPTIONS] SUBCOMMAND\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Display program version information and exit\n"
    "  -q,--quiet                  Print only errors (and, for l, no header and total lines)\n"
    "  --module PATH               The format module to load (default: lzh.so / lzh.dll beside lzhost)\n"
    "\n"
    "Subcommands:\n"
    "  l, list                     List the entries of ARCHIVE\n"
    "  t, test                     Test the entries of ARCHIVE (all, or those PATTERNS select)\n"
    "  x, extract                  Extract the entries of ARCHIVE (all, or those PATTERNS select)\n"
    "\n"
    "Without -y or -n, lzhost asks before overwriting when run on a terminal and keeps existing files otherwise.\n"
    "Exit codes: 0 all good; 1 an entry failed (or was refused, or a pattern matched nothing); 2 usage error, "
    "unreadable or unrecognised archive; 130 interrupted (Ctrl-C).\n";

constexpr const char* ListHelp =
    "List the entries of ARCHIVE\n"
    "Usage: lzhost l [OPTIONS] archive\n"
    "\n"
    "Positionals:\n"
    "  archive TEXT REQUIRED       The archive\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --json                      List as JSON, for scripts\n"
    "\n";

constexpr const char* TestHelp =
    "Test the entries of ARCHIVE (all, or those PATTERNS select)\n"
    "Usage: lzhost t [OPTIONS] archive [patterns...]\n"
    "\n"
    "Positionals:\n"
    "  archive TEXT REQUIRED       The archive\n"
    "  patterns TEXT ...           Select entries: wildcards *, ? and [...]; a folder selects its contents\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "\n";

constexpr const char* ExtractHelp =
    "Extract the entries of ARCHIVE (all, or those PATTERNS select)\n"
    "Usage: lzhost x [OPTIONS] archive [patterns...]\n"
    "\n"
    "Positionals:\n"
    "  archive TEXT REQUIRED       The archive\n"
    "  patterns TEXT ...           Select entries: wildcards *, ? and [...]; a folder selects its contents\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  -o,--output DIR             Output folder (default: the current folder)\n"
    "  -y,--yes Excludes: --no     Overwrite existing files without asking\n"
    "  -n,--no Excludes: --yes     Never overwrite existing files\n"
    "  --keep-broken               Keep files whose CRC does not match\n"
    "\n";

enum class Word { Positional, PositionalMark, SubcommandEnd, Subcommand, Long, Short };

enum class Kind {
  Help,     // flag without a value of its own: only whether it was given counts
  Version,  // flag that ends the run with the version when true
  Flag,     // boolean flag; the last one given counts
  Text,     // one value: an option with a value, or a positional
  Texts,    // positional that takes every remaining positional word
};

struct Option {
  char shortName = 0;
  const char* longName = nullptr;
  const char* positionalName = nullptr;
  Kind kind = Kind::Flag;
  bool required = false;
  const char* typeName = "";
  bool* flag = nullptr;
  std::string* text = nullptr;
  std::vector<std::string>* texts = nullptr;
  const Option* excludes = nullptr;
  std::vector<std::string> results;
  bool converted = false;

  bool IsFlag() const { return kind == Kind::Help || kind == Kind::Version || kind == Kind::Flag; }
  bool IsPositional() const { return positionalName != nullptr; }
  bool TakesAll() const { return kind == Kind::Texts; }
  std::size_t ExpectedMin() const { return IsFlag() ? 0 : 1; }
  std::string Name() const {
    if (longName != nullptr) return std::string("--") + longName;
    if (shortName != 0) return std::string("-") + shortName;
    return positionalName;
  }
};

struct Level {
  const char* name = "";
  const char* alias = nullptr;
  const char* help = "";
  Level* parent = nullptr;
  std::vector<Option> options;
  std::vector<Level*> subcommands;
  std::vector<Level*> parsedSubcommands;  // entered by name
  int parsed = 0;                         // times entered, by name or as a positional
  std::size_t subcommandsRequired = 0;    // the main level takes exactly one
  std::vector<std::pair<Word, std::string>> missing;
};

// What ends parsing early.
struct Stop {
  enum class What { Help, Version, Error } what;
  std::string message;
};

Stop Error(std::string message) { return Stop{Stop::What::Error, std::move(message)}; }

using Words = std::vector<std::string>;  // reversed: the next word is at the back

bool ValidFirstChar(char c) { return c != '-' && c != '!' && c != ' ' && c != '\n'; }

bool SplitLong(const std::string& word, std::string& name, std::string& value) {
  if (word.size() <= 2 || word.compare(0, 2, "--") != 0 || !ValidFirstChar(word[2])) return false;
  const std::size_t equals = word.find('=');
  if (equals != std::string::npos) {
    name = word.substr(2, equals - 2);
    value = word.substr(equals + 1);
  } else {
    name = word.substr(2);
    value.clear();
  }
  return true;
}

bool SplitShort(const std::string& word, std::string& name, std::string& rest) {
  if (word.size() <= 1 || word[0] != '-' || !ValidFirstChar(word[1])) return false;
  name = word.substr(1, 1);
  rest = word.substr(2);
  return true;
}

bool NameIs(const Level& level, const std::string& word) {
  return word == level.name || (level.alias != nullptr && word == level.alias);
}

Level* FindSubcommand(const Level& level, const std::string& word, bool ignoreUsed) {
  for (Level* sub : level.subcommands)
    if (NameIs(*sub, word) && (sub->parsed == 0 || !ignoreUsed)) return sub;
  return nullptr;
}

bool IsSubcommandName(const Level& level, const std::string& word) {
  const bool full = level.subcommandsRequired != 0 && level.parsedSubcommands.size() >= level.subcommandsRequired;
  if (!full && FindSubcommand(level, word, true) != nullptr) return true;
  return level.parent != nullptr && IsSubcommandName(*level.parent, word);
}

Word Classify(const Level& level, const std::string& word) {
  std::string name, rest;
  if (word == "--") return Word::PositionalMark;
  if (IsSubcommandName(level, word)) return Word::Subcommand;
  if (SplitLong(word, name, rest)) return Word::Long;
  if (SplitShort(word, name, rest)) return name[0] >= '0' && name[0] <= '9' ? Word::Positional : Word::Short;
  if (word == "++" && level.parent != nullptr) return Word::SubcommandEnd;
  return Word::Positional;
}

// Adds a value as it stands: a pattern such as "[ab]*" keeps its brackets.
std::size_t AddResult(Option& option, std::string value) {
  option.results.push_back(std::move(value));
  return 1;
}

std::size_t RequiredPositionalsLeft(const Level& level) {
  std::size_t left = 0;
  for (const Option& o : level.options)
    if (o.IsPositional() && o.required && o.results.size() < o.ExpectedMin()) left += o.ExpectedMin() - o.results.size();
  return left;
}

bool WantsPositionals(const Level& level) {
  for (const Option& o : level.options)
    if (o.IsPositional() && o.results.size() < o.ExpectedMin()) return true;
  return false;
}

void Parse(Level& level, Words& words);

bool ParsePositional(Level& level, Words& words) {
  for (Option& o : level.options) {
    if (o.IsPositional() && (o.results.size() < o.ExpectedMin() || o.TakesAll())) {
      AddResult(o, words.back());
      words.pop_back();
      return true;
    }
  }
  if (level.parent != nullptr) return ParsePositional(*level.parent, words);
  // The main level: after "--", a subcommand name still enters it.
  if (Level* sub = FindSubcommand(level, words.back(), false);
      sub != nullptr && (level.subcommandsRequired == 0 || level.subcommandsRequired > level.parsedSubcommands.size())) {
    words.pop_back();
    Parse(*sub, words);
    return true;
  }
  level.missing.emplace_back(Word::Positional, words.back());
  words.pop_back();
  return true;
}

bool ParseSubcommand(Level& level, Words& words) {
  if (RequiredPositionalsLeft(level) > 0) {
    ParsePositional(level, words);
    return true;
  }
  if (Level* sub = FindSubcommand(level, words.back(), true)) {
    words.pop_back();
    level.parsedSubcommands.push_back(sub);
    Parse(*sub, words);
    return true;
  }
  if (level.parent == nullptr) throw Error("Subcommand " + words.back() + " missing");
  return false;
}

void ParseOption(Level& level, Words& words, Word kind) {
  const std::string word = words.back();
  std::string name, value, rest;
  if (kind == Word::Long)
    SplitLong(word, name, value);
  else
    SplitShort(word, name, rest);
  Option* option = nullptr;
  for (Option& o : level.options) {
    const bool match = kind == Word::Long ? o.longName != nullptr && name == o.longName
                                          : o.shortName != 0 && name.size() == 1 && name[0] == o.shortName;
    if (match) {
      option = &o;
      break;
    }
  }
  if (option == nullptr) {
    if (level.parent != nullptr) return ParseOption(*level.parent, words, kind);
    words.pop_back();
    level.missing.emplace_back(kind, word);
    return;
  }
  words.pop_back();
  if (option->IsFlag()) {
    option->results.push_back(value.empty() || value == "{}" ? std::string("true") : value);
  } else {
    // One value: from "--name=VALUE", "-nVALUE" or the next word.
    std::size_t collected = 0;
    if (!value.empty()) {
      collected += AddResult(*option, value);
    } else if (!rest.empty()) {
      collected += AddResult(*option, rest);
      rest.clear();
    }
    while (collected < 1 && !words.empty()) {
      collected += AddResult(*option, words.back());
      words.pop_back();
    }
    if (collected < 1) throw Error(option->Name() + ": 1 required " + option->typeName + " missing");
  }
  // The rest of a bundle of short flags ("-qy") is the next word.
  if (!rest.empty()) words.push_back("-" + rest);
}

// Returns false when the word hands control back to the level above.
bool ParseWord(Level& level, Words& words, bool& positionalOnly) {
  const Word kind = positionalOnly ? Word::Positional : Classify(level, words.back());
  switch (kind) {
    case Word::PositionalMark:
      words.pop_back();
      positionalOnly = true;
      if (!WantsPositionals(level) && level.parent != nullptr) return false;
      level.missing.emplace_back(Word::PositionalMark, "--");
      return true;
    case Word::SubcommandEnd:
      words.pop_back();
      return false;
    case Word::Subcommand:
      return ParseSubcommand(level, words);
    case Word::Long:
    case Word::Short:
      ParseOption(level, words, kind);
      return true;
    case Word::Positional:
      return ParsePositional(level, words);
  }
  return true;
}

void Parse(Level& level, Words& words) {
  ++level.parsed;
  bool positionalOnly = false;
  while (!words.empty())
    if (!ParseWord(level, words, positionalOnly)) break;
}

// A flag's value as a truth value; false when it is none.
bool TruthValue(const std::string& value, bool& truth) {
  std::int64_t number = 0;
  if (value == "true") {
    number = 1;
  } else if (value == "false") {
    number = -1;
  } else {
    std::string lower = value;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.size() == 1) {
      const char c = lower[0];
      if (c >= '1' && c <= '9')
        number = c - '0';
      else if (c == '0' || c == 'f' || c == 'n' || c == '-')
        number = -1;
      else if (c == 't' || c == 'y' || c == '+')
        number = 1;
      else
        return false;
    } else if (lower == "true" || lower == "on" || lower == "yes" || lower == "enable") {
      number = 1;
    } else if (lower == "false" || lower == "off" || lower == "no" || lower == "disable") {
      number = -1;
    } else {
      // A number, read as strtoll reads it: leading blanks, a sign, digits, and
      // anything after them ignored; one too large counts by its sign.
      const char* begin = lower.c_str();
      char* end = nullptr;
      errno = 0;
      number = std::strtoll(begin, &end, 10);
      if (end == begin) return false;
      if (errno == ERANGE) {
        truth = value[0] != '-';
        return true;
      }
    }
  }
  truth = number > 0;
  return true;
}

std::string JoinResults(const std::vector<std::string>& results) {
  std::string joined;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) joined += ',';
    joined += results[i];
  }
  return joined;
}

void Convert(Option& option) {
  option.converted = true;
  switch (option.kind) {
    case Kind::Help:
      return;
    case Kind::Version:
    case Kind::Flag: {
      bool truth = false;
      if (!TruthValue(option.results.back(), truth))
        throw Error("Could not convert: " + option.Name() + " = " + JoinResults(option.results));
      if (option.kind == Kind::Version) {
        if (truth) throw Stop{Stop::What::Version, std::string("lzhost ") + LZHOST_VERSION};
        return;
      }
      *option.flag = truth;
      return;
    }
    case Kind::Text:
      if (option.results.size() > 1)
        throw Error(option.Name() + ": At Most 1 required but received " + std::to_string(option.results.size()));
      *option.text = option.results.front();
      return;
    case Kind::Texts:
      *option.texts = option.results;
      return;
  }
}

void ConvertAll(Level& level) {
  for (Option& o : level.options)
    if (!o.results.empty() && !o.converted) Convert(o);
  for (Level* sub : level.subcommands) ConvertAll(*sub);
}

void CheckHelp(const Level& level, bool asked) {
  for (const Option& o : level.options)
    if (o.kind == Kind::Help && !o.results.empty()) asked = true;
  if (!level.parsedSubcommands.empty()) {
    for (const Level* sub : level.parsedSubcommands) CheckHelp(*sub, asked);
  } else if (asked) {
    throw Stop{Stop::What::Help, {}};
  }
}

void CheckRequirements(const Level& level) {
  for (const Option& o : level.options) {
    if (o.required && o.results.empty()) throw Error(o.Name() + " is required");
    if (o.excludes != nullptr && !o.results.empty() && !o.excludes->results.empty())
      throw Error(o.Name() + " excludes " + o.excludes->Name());
  }
  if (level.subcommandsRequired > level.parsedSubcommands.size()) throw Error("A subcommand is required");
  for (const Level* sub : level.subcommands)
    if (sub->parsed > 0) CheckRequirements(*sub);
}

void CheckMissing(const Level& level) {
  const bool any = std::any_of(level.missing.begin(), level.missing.end(),
                               [](const auto& m) { return m.first != Word::PositionalMark; });
  if (any) {
    std::string message = level.missing.size() > 1 ? "The following arguments were not expected: "
                                                   : "The following argument was not expected: ";
    for (std::size_t i = level.missing.size(); i-- > 0;) {
      message += level.missing[i].second;
      if (i > 0) message += ' ';
    }
    throw Error(message);
  }
  for (const Level* sub : level.subcommands)
    if (sub->parsed > 0) CheckMissing(*sub);
}

Option Flag(char shortName, const char* longName, bool* target) {
  Option o;
  o.shortName = shortName;
  o.longName = longName;
  o.kind = Kind::Flag;
  o.flag = target;
  return o;
}

Option Help() {
  Option o;
  o.shortName = 'h';
  o.longName = "help";
  o.kind = Kind::Help;
  return o;
}

Option Valued(char shortName, const char* longName, const char* typeName, std::string* target) {
  Option o;
  o.shortName = shortName;
  o.longName = longName;
  o.kind = Kind::Text;
  o.typeName = typeName;
  o.text = target;
  return o;
}

Option Archive(std::string* target) {
  Option o;
  o.positionalName = "archive";
  o.kind = Kind::Text;
  o.required = true;
  o.typeName = "TEXT";
  o.text = target;
  return o;
}

Option Patterns(std::vector<std::string>* target) {
  Option o;
  o.positionalName = "patterns";
  o.kind = Kind::Texts;
  o.typeName = "TEXT";
  o.texts = target;
  return o;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& words) {
  CommandLine result;
  Arguments& args = result.arguments;

  Level main;
  main.name = "lzhost";
  main.help = MainHelp;
  main.subcommandsRequired = 1;
  Option version;
  version.longName = "version";
  version.kind = Kind::Version;
  main.options = {Help(), version, Flag('q', "quiet", &args.quiet), Valued(0, "module", "PATH", &args.module)};

  Level list;
  list.name = "l";
  list.alias = "list";
  list.help = ListHelp;
  list.options = {Help(), Archive(&args.archive), Flag(0, "json", &args.json)};

  Level test;
  test.name = "t";
  test.alias = "test";
  test.help = TestHelp;
  test.options = {Help(), Archive(&args.archive), Patterns(&args.patterns)};

  Level extract;
  extract.name = "x";
  extract.alias = "extract";
  extract.help = ExtractHelp;
  extract.options = {Help(),
                     Archive(&args.archive),
                     Patterns(&args.patterns),
                     Valued('o', "output", "DIR", &args.output),
                     Flag('y', "yes", &args.yes),
                     Flag('n', "no", &args.no),
                     Flag(0, "keep-broken", &args.keepBroken)};
  extract.options[4].excludes = &extract.options[5];
  extract.options[5].excludes = &extract.options[4];

  for (Level* sub : {&list, &test, &extract}) {
    sub->parent = &main;
    main.subcommands.push_back(sub);
  }

  Words reversed(words.rbegin(), words.rend());
  try {
    Parse(main, reversed);
    ConvertAll(main);
    CheckHelp(main, false);
    CheckRequirements(main);
    CheckMissing(main);
  } catch (const Stop& stop) {
    switch (stop.what) {
      case Stop::What::Help:
        result.toStdout = main.parsedSubcommands.empty() ? main.help : main.parsedSubcommands.front()->help;
        result.exitCode = 0;
        break;
      case Stop::What::Version:
        result.toStdout = stop.message + "\n";
        result.exitCode = 0;
        break;
      case Stop::What::Error:
        result.toStderr = "lzhost: " + stop.message + "\nRun 'lzhost --help' for more information.\n";
        result.exitCode = 2;
        break;
    }
    return result;
  }
  args.command = list.parsed > 0 ? "l" : test.parsed > 0 ? "t" : "x";
  result.run = true;
  return result;
}

}  // namespace lzhost
