// Name lookups the tests control. The test program defines getaddrinfo
// itself, and that definition comes before the C library's for every library
// in the process, the engine included. Names under ".invalid" (a top-level
// domain that never exists) are answered here; all others go to the C library.
#pragma once

#include <chrono>

namespace pelora::test {

// Answers 127.0.0.1, but only after kSlowLookupTime, like a DNS server that
// is slow to reply.
inline constexpr char kSlowLookupName[] = "slow-lookup.invalid";
inline constexpr std::chrono::milliseconds kSlowLookupTime{2000};
// Any other name under ".invalid" fails at once.
inline constexpr char kFailingLookupName[] = "no-such-host.invalid";

// How many lookups of kSlowLookupName have started, and returned, so far in
// this process.
int slowLookupsStarted();
int slowLookupsFinished();
// Waits until `finished` lookups of kSlowLookupName have returned.
bool waitForSlowLookups(int finished, std::chrono::milliseconds timeout);
// Waits until `started` lookups of kSlowLookupName have begun: a call shows
// as dialling before the engine has handed its name to the resolver.
bool waitForSlowLookupsStarted(int started, std::chrono::milliseconds timeout);

}  // namespace pelora::test
