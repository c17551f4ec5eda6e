// A stand-in for libhidapi-hidraw with one C-Media handset that the test
// plugs in, pulls out and presses keys on. It answers the handset
// library's hidapi calls as the chip would: the keypad's rows for the
// column the last output report drove, a report only when they change.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
void fakehid_plug(bool plugged);
// Holds down the key at column and row of the keypad matrix; -1 lets go.
void fakehid_hold(int column, int row);
// The button bits of byte 0 (4 playback mute, 8 record mute).
void fakehid_buttons(uint8_t bits);
// The next read returns these bytes as they are.
void fakehid_queue_raw(const uint8_t* bytes, size_t size);
// Byte 1 of the last output report (the chip's control byte).
uint8_t fakehid_control();
}
