// The output side of the fast decoders' window loops (see fast_window.h).
#include "fast_window.h"

#include "../host_calls.h"

namespace lzh {

namespace {

// Where the quick steps stop in the current window: its end, or the
// unpacked size.
std::uint32_t StopAt(const FastWindow& w) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(w.size, w.target - w.done));
}

}  // namespace

FastWindow StartFastWindow() {
  static_assert(WorkBufferSize >= 8192 + 16, "the fast match copy needs 16 bytes after an 8 KiB window");
  FastWindow w{WorkBuffer, WindowSize, WindowSize - 1, 0, 0, 0, UnpackedSize, false};
  w.stop = StopAt(w);
  return w;
}

bool LiteralAtStop(FastWindow& w) {
  if (w.pos == w.size) {
    if (HostCheckBreak()) {
      w.stopped = true;
      return false;
    }
    FlushWindow(w.window, w.size, WindowOutput);
    w.done += w.size;
    w.pos = 0;
  }
  if (w.done + w.pos >= w.target) return false;
  w.stop = StopAt(w);
  return true;
}

bool MatchAtStop(FastWindow& w, std::uint32_t from, std::uint32_t length) {
  std::uint8_t* const window = w.window;
  std::uint32_t pos = w.pos;
  for (std::uint32_t k = 0; k < length; ++k) {
    window[pos++] = window[from & w.mask];
    if (pos == w.size) {
      FlushWindow(window, w.size, WindowOutput);
      w.done += w.size;
      pos = 0;
    }
    ++from;
  }
  w.pos = pos;
  if (w.done + w.pos >= w.target) return false;
  w.stop = StopAt(w);
  return true;
}

namespace {

constexpr std::array<FastWindowRoute, 5> Routes{{
    {{nullptr, nullptr, StartLh1}, DecodeLh1},
    {{nullptr, nullptr, StartLh2}, DecodeLh2},
    {{nullptr, nullptr, StartLh3}, DecodeLh3},
    {{nullptr, nullptr, StartLzs}, DecodeLzs},
    {{nullptr, nullptr, StartLz5}, DecodeLz5},
}};

}  // namespace

const FastWindowRoute* OlderFastWindow(std::int32_t methodCode) {
  switch (methodCode) {
    case MethodLh1: return &Routes[0];
    case MethodLh2: return &Routes[1];
    case MethodLh3: return &Routes[2];
    case MethodLzs: return &Routes[3];
    case MethodLz5: return &Routes[4];
    default: return nullptr;
  }
}

void FinishFastWindow(const FastWindow& w) {
  if (w.pos != 0) FlushWindow(w.window, w.pos, WindowOutput);
  WindowPos = w.pos;
  // The literal that filled the window when CheckBreak said yes is not counted.
  DecodedCount = static_cast<std::uint32_t>(w.done + w.pos - (w.stopped ? 1 : 0));
}

}  // namespace lzh
