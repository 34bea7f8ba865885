// A scratch folder for a fuzz target whose inputs name files (a tool's "path"), and a
// kernel-enforced fence around it: after Confine, the process may write only beneath the
// scratch folder and the folders where libFuzzer keeps its corpus and artifacts, so that
// an input like "../../etc/x" or "/work/x" fails instead of writing there. The fence uses
// Landlock; on a kernel without it the target still runs, in the scratch folder, and says
// that its writes are not fenced.
#pragma once

#include <fcntl.h>
#include <linux/landlock.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::fuzztest {

// Landlock ABI 3; older kernel headers lack the name.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

// Every kind of write the running kernel can fence (abi: its Landlock version).
inline std::uint64_t landlockWriteRights(long abi) {
  std::uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                         LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                         LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                         LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  return rights;
}

// Allows writes beneath writable alone, for the rest of the process's life. False when the
// kernel has no Landlock (or refuses it); reads are never restricted.
inline bool confineWrites(const std::vector<std::string>& writable) {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return false;
  landlock_ruleset_attr ruleset{.handled_access_fs = landlockWriteRights(abi)};
  const int fence = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0));
  if (fence < 0) return false;
  bool ok = true;
  for (const std::string& dir : writable) {
    // A folder that does not exist stays closed: the fence never opens for lack of it.
    const int dirFd = ::open(dir.c_str(), O_PATH | O_CLOEXEC);
    if (dirFd < 0) continue;
    landlock_path_beneath_attr rule{.allowed_access = ruleset.handled_access_fs, .parent_fd = dirFd};
    ok = ok && ::syscall(SYS_landlock_add_rule, fence, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    ::close(dirFd);
  }
  ok = ok && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(SYS_landlock_restrict_self, fence, 0) == 0;
  ::close(fence);
  return ok;
}

// libFuzzer's command line, with every path made absolute (the target moves into the
// scratch folder before libFuzzer reads its arguments) and an -artifact_prefix added when
// there is none: libFuzzer would otherwise write a crashing input into the current
// folder, the scratch folder, which is emptied. Hands back the folders libFuzzer writes
// to: the first corpus folder and those of its artifacts.
inline std::vector<std::string> adoptFuzzerArguments(int* argc, char*** argv) {
  namespace fs = std::filesystem;
  static std::vector<std::string> rewritten;
  std::vector<std::string> folders;
  rewritten.assign(*argv, *argv + *argc);
  bool hasArtifactPrefix = false;
  std::optional<std::string> firstCorpus;
  for (std::string& arg : std::span(rewritten).subspan(1)) {
    for (std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path=", "-merge_control_file="}) {
      if (!arg.starts_with(flag)) continue;
      hasArtifactPrefix = hasArtifactPrefix || flag == "-artifact_prefix=";
      // A prefix that ends in "/" names a folder; otherwise the part after the last "/"
      // starts the file names.
      const fs::path file = fs::absolute(fs::path(arg.substr(flag.size())));
      arg = std::string(flag) + file.string();
      folders.push_back(file.parent_path().string());
    }
    if (arg.starts_with('-')) continue;
    arg = fs::absolute(fs::path(arg)).string();
    // New inputs go to the first corpus folder only; the others (checked-in seeds)
    // stay closed.
    std::error_code notAFolder;
    if (!firstCorpus && fs::is_directory(fs::path(arg), notAFolder)) firstCorpus = arg;
  }
  if (firstCorpus) folders.push_back(*firstCorpus);
  if (!hasArtifactPrefix) {
    rewritten.push_back("-artifact_prefix=" + fs::current_path().string() + "/");
    folders.push_back(fs::current_path().string());
  }
  static std::vector<char*> pointers;
  pointers.clear();
  for (std::string& arg : rewritten) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(rewritten.size());
  *argv = pointers.data();
  return folders;
}

// A new, empty folder under the temporary folder ($TMPDIR or /tmp).
inline std::string makeScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror(("mkdtemp " + pattern).c_str());
    std::abort();
  }
  return pattern;
}

// Removes everything inside folder, so that no input sees the files of the one before.
inline void emptyFolder(const std::string& folder) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// Makes the scratch folder, fences writes around it and libFuzzer's folders, and moves
// into it, so that relative paths resolve there. Returns the scratch folder; it is
// removed when the process exits normally.
inline const std::string& enterScratchFolder(int* argc, char*** argv) {
  static const std::string scratch = makeScratchFolder();
  std::vector<std::string> writable = adoptFuzzerArguments(argc, argv);
  writable.push_back(scratch);
  if (!confineWrites(writable)) {
    std::fprintf(stderr, "fuzz: writes are NOT fenced (no Landlock); relative paths resolve in %s\n", scratch.c_str());
  }
  std::filesystem::current_path(scratch);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  return scratch;
}

}  // namespace tarvel::fuzztest
