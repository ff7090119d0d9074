// The hiding tests run with the fault shim preloaded, which does nothing until
// a test sets BW_FAULT. Started without it, the binary starts itself again
// with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload || !std::strstr(preload, BW_FAULT_SHIM)) {
    std::string value = BW_FAULT_SHIM;
    if (preload && *preload) value += std::string(":") + preload;
    ::setenv("LD_PRELOAD", value.c_str(), 1);
    // Under AddressSanitizer the shim comes before its runtime; that is fine.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan += asan.empty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    return 127;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
