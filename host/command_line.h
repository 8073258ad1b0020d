// The command line of lzhost:
//
//   lzhost [OPTION...] COMMAND ARCHIVE [PATTERN...]
//
// COMMAND is l, v, t, x, e or p (or list, test, extract). Options may come before or
// after the command and between the words that follow it; short flags bundle
// ("-qy"), a value follows its option as the next word or joined to it
// ("-oDIR", "--output=DIR"), long options may be shortened to any unambiguous
// prefix, and "--" makes every following word a plain word. Parsed with
// getopt_long in its in-order mode, so that the words keep their order and
// the environment (POSIXLY_CORRECT) cannot change the grammar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lzhost {

struct Arguments {
  std::string command;  // "l", "v", "t", "x", "e" or "p"
  std::string archive;
  std::vector<std::string> patterns;
  std::string output = ".";
  std::string module;
  std::string codePage = "auto";  // a value CodePageNamed knows, or "auto"
  bool codePageGiven = false;     // --codepage was given (else LZH_CODEPAGE may choose)
  bool quiet = false;
  bool json = false;
  bool yes = false;
  bool no = false;
  bool keepBroken = false;
  std::uint64_t maxSize = 0;  // --max-size: the most bytes t or x unpacks in all; 0: no limit
};

struct CommandLine {
  bool run = false;        // false: print the texts below and exit with exitCode
  int exitCode = 0;        // 0 after help or version, 2 after a usage error
  std::string toStdout;    // help or version text
  std::string toStderr;    // usage error and the short usage
  Arguments arguments;     // when run
};

// `words` are the arguments after the program name, as UTF-8. --help and
// --version win over every other word, except one that is no option of
// lzhost or lacks its value.
CommandLine ParseCommandLine(const std::vector<std::string>& words);

}  // namespace lzhost
