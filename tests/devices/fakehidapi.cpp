#include "fakehidapi.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr uint16_t kVendor = 0x0d8c;
constexpr uint16_t kProduct = 0x000e;
char kPath[] = "/dev/hidraw-fake";

struct Chip {
    std::mutex mutex;
    std::condition_variable changed;
    bool plugged = false;
    bool open = false;
    int column = 0;  // driven by the last output report
    int heldColumn = -1;
    int heldRow = -1;
    uint8_t buttons = 0;
    uint8_t control = 0;
    std::vector<std::vector<uint8_t>> raw;
    std::array<std::optional<std::array<uint8_t, 4>>, 4> lastSent;  // per column
};

Chip& chip() {
    static Chip c;
    return c;
}

std::array<uint8_t, 4> reportFor(const Chip& c) {
    const uint8_t rows = c.heldColumn == c.column && c.heldRow >= 0 ? uint8_t(1 << c.heldRow) : 0;
    return {c.buttons, rows, 0, 0};
}

void change(const std::function<void(Chip&)>& how) {
    Chip& c = chip();
    {
        const std::lock_guard lock(c.mutex);
        how(c);
    }
    c.changed.notify_all();
}

}  // namespace

extern "C" {

void fakehid_plug(bool plugged) {
    change([plugged](Chip& c) {
        c.plugged = plugged;
        c.lastSent = {};
    });
}

void fakehid_hold(int column, int row) {
    change([column, row](Chip& c) {
        c.heldColumn = column;
        c.heldRow = row;
    });
}

void fakehid_buttons(uint8_t bits) {
    change([bits](Chip& c) { c.buttons = bits; });
}

void fakehid_queue_raw(const uint8_t* bytes, size_t size) {
    change([bytes, size](Chip& c) { c.raw.emplace_back(bytes, bytes + size); });
}

uint8_t fakehid_control() {
    const std::lock_guard lock(chip().mutex);
    return chip().control;
}

int hid_init() {
    return 0;
}

int hid_exit() {
    return 0;
}

hid_device_info* hid_enumerate(unsigned short vendor, unsigned short) {
    const std::lock_guard lock(chip().mutex);
    if (!chip().plugged || (vendor != 0 && vendor != kVendor)) {
        return nullptr;
    }
    auto* info = new hid_device_info{};
    info->path = kPath;
    info->vendor_id = kVendor;
    info->product_id = kProduct;
    return info;
}

void hid_free_enumeration(hid_device_info* devices) {
    while (devices) {
        hid_device_info* next = devices->next;
        delete devices;
        devices = next;
    }
}

hid_device* hid_open_path(const char* path) {
    Chip& c = chip();
    const std::lock_guard lock(c.mutex);
    if (!c.plugged || std::strcmp(path, kPath) != 0) {
        return nullptr;
    }
    c.open = true;
    return reinterpret_cast<hid_device*>(&c);
}

void hid_close(hid_device*) {
    const std::lock_guard lock(chip().mutex);
    chip().open = false;
}

int hid_write(hid_device*, const unsigned char* data, size_t length) {
    Chip& c = chip();
    const std::lock_guard lock(c.mutex);
    if (!c.plugged || length < 4) {
        return -1;
    }
    c.control = data[1];
    for (int column = 0; column < 4; ++column) {
        if (data[2] == (1 << (4 + column))) {
            c.column = column;
        }
    }
    return int(length);
}

int hid_read_timeout(hid_device*, unsigned char* data, size_t length, int milliseconds) {
    Chip& c = chip();
    std::unique_lock lock(c.mutex);
    const auto ready = [&c] {
        return !c.plugged || !c.raw.empty() || c.lastSent[size_t(c.column)] != reportFor(c);
    };
    if (!c.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        return 0;
    }
    if (!c.plugged) {
        return -1;  // gone in the middle of the read
    }
    if (!c.raw.empty()) {
        const std::vector<uint8_t> bytes = c.raw.front();
        c.raw.erase(c.raw.begin());
        const size_t n = std::min(length, bytes.size());
        std::memcpy(data, bytes.data(), n);
        return int(n);
    }
    const std::array<uint8_t, 4> report = reportFor(c);
    c.lastSent[size_t(c.column)] = report;
    std::memcpy(data, report.data(), std::min(length, report.size()));
    return int(std::min(length, report.size()));
}

}  // extern "C"
