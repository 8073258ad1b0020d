// The command line of lzhost: l/t/x with their options, help and version.
#pragma once

#include <string>
#include <vector>

namespace lzhost {

struct Arguments {
  std::string command;  // "l", "t" or "x"
  std::string archive;
  std::vector<std::string> patterns;
  std::string output = ".";
  std::string module;
  bool quiet = false;
  bool json = false;
  bool yes = false;
  bool no = false;
  bool keepBroken = false;
};

struct CommandLine {
  bool run = false;        // false: print the texts below and exit with exitCode
  int exitCode = 0;        // 0 after help or version, 2 after a usage error
  std::string toStdout;    // help or version text
  std::string toStderr;    // usage error and the hint to --help
  Arguments arguments;     // when run
};

// `words` are the arguments after the program name, as UTF-8.
//
// The grammar is that of the CLI11 set-up lzhost was first written with, and
// its results, texts and precedence are kept to the letter: options of
// lzhost itself are also taken after the subcommand, "-qy" bundles flags,
// "-oDIR", "--output=DIR" and "--output DIR" all give a value (an option
// takes the next word whatever it looks like), flags take "--flag=VALUE"
// (true/false, yes/no, on/off, enable/disable, a number, a single letter),
// "--" makes the following words positional while the subcommand still wants
// some and otherwise hands the rest back to the main level, "++" ends a
// subcommand, a word "-<digit>..." is positional, and a pattern written
// "[a,b]" is split into its comma-separated parts. Errors are checked in this
// order: an option without its value (at once), a flag value that is not a
// truth value, --version, --help, a missing archive, -y with -n, a missing
// subcommand, and last words nothing wanted.
CommandLine ParseCommandLine(const std::vector<std::string>& words);

}  // namespace lzhost
