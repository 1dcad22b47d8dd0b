/*
 * Opens files by relative name beneath one folder, which the constructor opens once and holds.
 * open() passes the name to openat2, so the kernel checks the boundary during the lookup itself;
 * on ENOSYS it falls back to walk(), which opens one component at a time. Either way the caller
 * gets a descriptor or an errno, with a refusal text when the name was turned away for where it
 * leads.
 */
#include "sim/app/file_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "sim/app/output_file.h"

namespace vandrel::sim {

namespace {

// Empty parts and `.` are dropped, so `a//./b/` gives {a, b}; `..` is kept for walk() to refuse.
std::vector<std::string> components(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = name.find('/', start);
    const std::size_t end = slash == std::string::npos ? name.size() : slash;
    if (end > start && name.compare(start, end - start, ".") != 0) parts.push_back(name.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

FileRoot::FileRoot(const std::filesystem::path& dir) : path_(dir) {
  dir_ = UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir_) throw UsageError("--semihosting-root: '" + dir.string() + "' is not a folder that can be opened");
}

FileRoot::Opened FileRoot::open(const std::string& name, int flags) const {
  Opened out;
  if (name.empty()) {
    out.error = ENOENT;
    return out;
  }
  // Must come before walk(): components() drops the empty part ahead of a leading slash, so `/a`
  // would be opened as `a`.
  if (name.front() == '/') {
    out.error = EACCES;
    out.refusal = "an absolute path";
    return out;
  }
  // The kernel resolves the name beneath the root, `..` and symbolic links
  // included, and refuses (EXDEV) any step that would leave it.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOCTTY);
  // openat2 fails with EINVAL on a mode without O_CREAT, where open(2) ignores it.
  how.mode = (flags & O_CREAT) != 0 ? 0644 : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir_.get(), name.c_str(), &how, sizeof how);
  if (fd >= 0) {
    out.fd = UniqueFd(static_cast<int>(fd));
  } else if (errno == ENOSYS) {
    return walk(name, flags);  // a kernel before 5.6
  } else if (errno == EXDEV) {
    out.error = EACCES;
    out.refusal = "it leads out of the root";
  } else {
    out.error = errno;
  }
  return out;
}

// Without openat2: one component at a time, never following a symbolic link
// and never climbing with `..` (stricter than needed, and safe).
FileRoot::Opened FileRoot::walk(const std::string& name, int flags) const {
  Opened out;
  const std::vector<std::string> parts = components(name);
  // Names like `.` or `./` leave no parts: they mean the root itself, a folder.
  if (parts.empty()) {
    out.error = EISDIR;
    return out;
  }
  UniqueFd here;
  int at = dir_.get();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") {
      out.error = EACCES;
      out.refusal = "it leads out of the root";
      return out;
    }
    const bool last = i + 1 == parts.size();
    // With O_PATH, O_NOFOLLOW alone would open the link itself; O_DIRECTORY makes that fail.
    const int fd = last ? ::openat(at, parts[i].c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644)
                        : ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Saved before fstatat can overwrite errno.
      out.error = errno;
      struct stat st {};
      if (::fstatat(at, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        out.error = EACCES;
        out.refusal = "it goes through a symbolic link";
      }
      return out;
    }
    if (last) {
      out.fd = UniqueFd(fd);
      return out;
    }
    // `at` only borrows: `here` must own the folder until the next openat is done.
    here = UniqueFd(fd);
    at = here.get();
  }
  return out;
}

}  // namespace vandrel::sim
