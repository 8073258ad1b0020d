#include "console.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <csignal>

#include <fmt/format.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lzhost {

namespace {

int FirstStdoutError = 0;

// The signal that asked for the stop (SIGINT for Ctrl-C on Windows), 0
// while there is none.
std::atomic<int> StopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    StopSignal.store(SIGINT);
    return TRUE;
  }
  return FALSE;
}
#else
extern "C" void OnInterrupt(int signal) {
  int none = 0;
  StopSignal.compare_exchange_strong(none, signal);  // the first one counts
}

// SIGTERM (kill, shutdown) and SIGHUP (the terminal went away) stop lzhost
// as Ctrl-C does, so that no partial file stays behind.
void SetInterruptHandler(bool restartCalls) {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = restartCalls ? SA_RESTART : 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}
#endif

}  // namespace

void SetUpConsole() {
#if defined(_WIN32)
  SetConsoleOutputCP(CP_UTF8);
  // Lines end in "\n" alone, as on every other system.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

void SetBinaryInput() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
#endif
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

bool StdinIsTerminal() { return IsTerminal(stdin); }

std::size_t TerminalColumns(std::FILE* stream) {
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (GetConsoleScreenBufferInfo(handle, &info) && info.srWindow.Right > info.srWindow.Left)
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

void InstallInterruptHandler() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  // Interrupted system calls restart, so that output being written when
  // Ctrl-C comes is not lost; the module then stops at its next CheckBreak.
  SetInterruptHandler(true);
  // A file that reaches ulimit -f would otherwise end lzhost on the spot,
  // leaving it cut short: ignored, the write fails with EFBIG ("File too
  // large") and is the write error it is.
  signal(SIGXFSZ, SIG_IGN);
#endif
}

void NoteStdoutError(int error) {
  if (FirstStdoutError == 0) FirstStdoutError = error != 0 ? error : EIO;
}

int StdoutError() { return FirstStdoutError; }

bool FlushStdout() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteStdoutError(errno);
  return FirstStdoutError == 0;
}

bool InterruptRequested() { return StopSignal.load() != 0; }

#if !defined(_WIN32)
bool WaitUntilReady(int fd, bool forWriting) {
  pollfd p{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  for (;;) {
    if (InterruptRequested()) return false;
    const int n = poll(&p, 1, 100);
    if (n > 0) return true;  // also for an error or a hang-up, which the read or write then meets
    if (n < 0 && errno != EINTR) return true;
  }
}
#endif

bool WriteStdout(const char* data, std::size_t n) {
  if (FirstStdoutError != 0) return false;
#if defined(_WIN32)
  if (std::fwrite(data, 1, n, stdout) == n) return true;
  NoteStdoutError(errno);
  return false;
#else
  if (!FlushStdout()) return false;
  // A pipe or socket said writable takes PIPE_BUF bytes without blocking;
  // a file takes everything.
  struct stat st {};
  const bool piecewise = fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode);
  while (n > 0) {
    if (!WaitUntilReady(STDOUT_FILENO, true)) return false;
    const ssize_t done = write(STDOUT_FILENO, data, piecewise ? std::min<std::size_t>(n, PIPE_BUF) : n);
    if (done < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      NoteStdoutError(errno);
      return false;
    }
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
#endif
}

int InterruptExitCode() {
  const int signal = StopSignal.load();
  return 128 + (signal != 0 ? signal : SIGINT);
}

std::optional<std::string> AskLine(const std::string& prompt) {
  fmt::print(stderr, "{}", prompt);  // on a Windows console through its Unicode output, as all output
  std::fflush(stderr);
#if defined(_WIN32)
  std::string line;
  int c = 0;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
  if (InterruptRequested()) return std::nullopt;
  if (c == EOF && line.empty()) {
    std::fputc('\n', stderr);  // the next output starts on a line of its own
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
#else
  // While waiting for an answer, Ctrl-C must end the read at once.
  SetInterruptHandler(false);
  std::string line;
  bool ok = true;
  for (;;) {
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR && !InterruptRequested()) continue;
    if (n <= 0) {
      ok = n == 0 && !line.empty();
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  SetInterruptHandler(true);
  if (InterruptRequested()) {
    std::fputc('\n', stderr);
    return std::nullopt;
  }
  if (!ok) {
    std::fputc('\n', stderr);  // end of input: the next output starts on a line of its own
    return std::nullopt;
  }
  return line;
#endif
}

}  // namespace lzhost
