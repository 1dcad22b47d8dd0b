// The one folder whose files the firmware may open through semihosting. A
// name is resolved inside it and never leaves it: absolute names, `..` that
// climbs out and symbolic links that point out are refused.
#pragma once

#include <filesystem>
#include <string>

#include "sim/app/unique_fd.h"

namespace vandrel::sim {

class FileRoot {
 public:
  // Throws UsageError if `dir` is not a folder that can be opened.
  explicit FileRoot(const std::filesystem::path& dir);

  struct Opened {
    UniqueFd fd;         // open, or empty
    int error = 0;       // the errno when empty
    std::string refusal;  // why a name was refused for leaving the root (empty otherwise)
  };
  // Opens `name` (relative to the root) with open(2)'s `flags`; new files
  // get mode 0644.
  Opened open(const std::string& name, int flags) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  Opened walk(const std::string& name, int flags) const;

  std::filesystem::path path_;
  UniqueFd dir_;
};

}  // namespace vandrel::sim
