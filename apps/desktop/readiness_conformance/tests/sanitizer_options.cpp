// The endurance and conformance runs bound the growth of the working set.
// The address sanitizer keeps freed blocks in a quarantine of up to 256 MiB
// before it reuses them, which a run that copies and drops hundreds of
// thousands of publications would count as growth; a small quarantine keeps
// the figure close to what the program's own allocator does.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVELANE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TORVELANE_ADDRESS_SANITIZER 1
#endif

#ifdef TORVELANE_ADDRESS_SANITIZER
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "quarantine_size_mb=8";
}
#endif
