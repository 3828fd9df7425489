// Whether the build runs under ThreadSanitizer (./kovra test --tsan), for the few tests whose
// very subject the sanitizer takes over: fatal signals, which it intercepts and checks for
// async-signal safety, and locks misused on purpose (released by a thread that does not hold
// them, or held by a process that ends), which it reports as errors. Those tests are skipped
// there, with that reason; every other test runs.
#pragma once

namespace qxpr {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizerBuild = true;
#else
inline constexpr bool kThreadSanitizerBuild = false;
#endif
#else
inline constexpr bool kThreadSanitizerBuild = false;
#endif

}  // namespace qxpr
