// Terminal, Ctrl-C and console set-up of lzhost.
#pragma once

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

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

#if !defined(_WIN32)
// Waits until the descriptor can be read (or written) without blocking, a
// tenth of a second at a time, so that a stop is seen however the signal
// falls (a read or write that already waits would wait on); false when a
// stop came.
bool WaitUntilReady(int fd, bool forWriting);
#endif
// 128 + the number of the signal that stopped the run (130 for Ctrl-C).
int InterruptExitCode();

// Standard output. Every write to it goes through Out (or notes its own
// failure with NoteStdoutError): the first failure is kept, and the run
// ends in an error when any write or the final flush failed (a full disk,
// /dev/full, a file past ulimit -f).
void NoteStdoutError(int error);
// errno of the first failed write to standard output; 0 while none failed.
int StdoutError();
// Flushes standard output, noting a failure. False once any write failed.
bool FlushStdout();
// Writes the data of p: after what stdio holds, straight to the descriptor
// (POSIX) in pieces it takes without blocking (WaitUntilReady), so that
// Ctrl-C, SIGTERM and SIGHUP also end a wait for a reader that does not
// read, and nothing stays buffered that exit would wait to write. False
// when it failed (noted) or a stop came.
bool WriteStdout(const char* data, std::size_t n);

template <typename... T>
void Out(fmt::format_string<T...> format, T&&... args) {
  if (StdoutError() != 0) return;  // the rest would be lost as well
  try {
    fmt::print(stdout, format, std::forward<T>(args)...);
  } catch (const std::system_error& e) {
    NoteStdoutError(e.code().value() != 0 ? e.code().value() : EIO);
  }
}

// Reads one line from the terminal after printing `prompt` to stderr.
// Empty optional at end of input or when Ctrl-C ends the wait.
std::optional<std::string> AskLine(const std::string& prompt);

}  // namespace lzhost
