// SPDX-License-Identifier: Apache-2.0
// The bytes of one fuzz input, read front to back; past the end every read answers 0, so
// any input, however short, is a complete and deterministic case.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>  // std::memcpy
#include <limits>

namespace tarnix::fuzz {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t remaining() const { return empty() ? 0 : size_ - pos_; }

    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::uint32_t u32() { return std::uint32_t(u16()) | (std::uint32_t(u16()) << 16); }
    bool flag() { return (byte() & 1) != 0; }

    float rawFloat() {
        std::uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    /// A coordinate: mostly small values on a half-unit lattice (so that points coincide,
    /// edges line up with axes and folds are exact), sometimes a special value, sometimes
    /// any 32-bit pattern (NaN payloads, infinities, denormals, huge values).
    float coordinate() {
        const std::uint8_t kind = byte();
        if (kind < 200) return static_cast<float>(static_cast<int>(kind % 17) - 8) * 0.5f;
        if (kind < 240) return edgeCaseFloat(kind - 200);
        return rawFloat();
    }

    /// A spot coordinate, 64-bit: mostly a coordinate as above, sometimes a value no 32-bit
    /// float holds (beyond its range, below its denormals, between its values), sometimes
    /// any 64-bit pattern.
    double spotCoordinate() {
        const std::uint8_t kind = byte();
        if (kind < 208) return static_cast<double>(static_cast<int>(kind % 17) - 8) * 0.5;
        if (kind < 224) return edgeCaseFloat(kind - 208);
        if (kind < 248) return specialDouble(kind - 224);
        std::uint64_t bits = std::uint64_t(u32()) | (std::uint64_t(u32()) << 32);
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    static double specialDouble(unsigned index) {
        constexpr double inf = std::numeric_limits<double>::infinity();
        const double values[] = {1e308,
                                 -1e308,
                                 std::numeric_limits<double>::max(),
                                 -std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::quiet_NaN(),
                                 inf,
                                 -inf,
                                 1e300,
                                 1e154,
                                 3.5e38,
                                 1e-310,
                                 4.9e-324,
                                 0.5 + 0x1p-40,
                                 1.0 - 0x1p-53,
                                 -1e-300};
        return values[index % (sizeof(values) / sizeof(values[0]))];
    }

    static float edgeCaseFloat(unsigned index) {
        constexpr float inf = std::numeric_limits<float>::infinity();
        const float values[] = {0.0f,
                                -0.0f,
                                1e30f,
                                -1e30f,
                                inf,
                                -inf,
                                std::numeric_limits<float>::quiet_NaN(),
                                3.4e38f,
                                -3.4e38f,
                                1e-40f,
                                1e19f,
                                -1e19f,
                                0.1f,
                                1.0f + 1.1920929e-7f,
                                65536.0f,
                                1e-30f};
        return values[index % (sizeof(values) / sizeof(values[0]))];
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace tarnix::fuzz
