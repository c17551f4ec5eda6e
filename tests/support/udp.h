// UDP helpers for tests on loopback.
#pragma once

namespace pelora::test {

// A UDP port that was free a moment ago.
int freeUdpPort();

}  // namespace pelora::test
