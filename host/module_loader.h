// Loading the format module at run time and finding its five exports by name.
#pragma once

#include <filesystem>
#include <string>

#include "host_interface.h"

namespace lzhost {

struct Module {
  void* handle = nullptr;
  lzh::exports::PrepareFn prepare = nullptr;
  lzh::exports::OpenFn open = nullptr;
  lzh::exports::GetListItemFn getListItem = nullptr;
  lzh::exports::CloseFn close = nullptr;
  lzh::exports::ExtractFn extract = nullptr;
};

// lzh.so / lzh.dll beside the running executable (its real path), or else in
// ../lib/lzhost/ from there when it is there.
std::filesystem::path DefaultModulePath();

// Loads the module and looks up the exports; on failure returns false and
// says why in `error`.
bool LoadModule(const std::filesystem::path& path, Module& module, std::string& error);

}  // namespace lzhost
