// Terminal, Ctrl-C and console set-up of lzhost.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace lzhost {

// UTF-8 console output on Windows; nothing to do elsewhere.
void SetUpConsole();

// Standard input read as bytes (Windows would otherwise turn "\r\n" into "\n").
void SetBinaryInput();

bool IsTerminal(std::FILE* stream);
bool StdinIsTerminal();

// The width in columns of the terminal `stream` writes to (80 when it does
// not say).
std::size_t TerminalColumns(std::FILE* stream);

// Ctrl-C (SIGINT; on Windows also Ctrl-Break), SIGTERM and SIGHUP only set
// a flag that InterruptRequested reports; the module is asked through
// CheckBreak and stops at its next check.
void InstallInterruptHandler();
bool InterruptRequested();
// 128 + the number of the signal that stopped the run (130 for Ctrl-C).
int InterruptExitCode();

// Reads one line from the terminal after printing `prompt` to stderr.
// Empty optional at end of input or when Ctrl-C ends the wait.
std::optional<std::string> AskLine(const std::string& prompt);

}  // namespace lzhost
