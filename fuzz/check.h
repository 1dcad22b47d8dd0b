// What a fuzz target does when an input breaks a rule: it says which, on one
// line, and aborts, so that the fuzzer keeps the input and a replay fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

[[noreturn]] inline void fuzz_fail(std::string_view what) {
  std::fprintf(stderr, "fuzz finding: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void fuzz_check(bool ok, std::string_view what) {
  if (!ok) fuzz_fail(what);
}
