// These tests preload the fake sub-device library ahead of the sanitizer
// runtime; AddressSanitizer must accept that order. Unused without ASan.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
    return "verify_asan_link_order=0";
}
