// What the call-sequence and tool targets share: the input read as operations (an opcode
// byte, a length byte and that many argument bytes, arguments past them read as 0) after a
// few header bytes, and trace lines on standard error.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

class FuzzInput {
public:
    // The first operation starts after `header` bytes.
    FuzzInput(const std::uint8_t* data, std::size_t size, std::size_t header)
        : m_data(data), m_size(size), m_pos(header)
    {
    }

    std::uint8_t Header(std::size_t i) const { return i < m_size ? m_data[i] : 0; }
    bool NextOperation(std::uint8_t& opcode)
    {
        if (m_pos + 2 > m_size) return false;
        opcode = m_data[m_pos];
        const std::size_t length = m_data[m_pos + 1];
        m_arg = m_data + m_pos + 2;
        m_arg_size = std::min(length, m_size - m_pos - 2);
        m_arg_pos = 0;
        m_pos += 2 + m_arg_size;
        return true;
    }
    std::uint8_t Byte() { return m_arg_pos < m_arg_size ? m_arg[m_arg_pos++] : 0; }
    std::uint16_t Word()
    {
        const std::uint16_t lo = Byte();
        return static_cast<std::uint16_t>(lo | (Byte() << 8));
    }
    bool Bit() { return (Byte() & 1) != 0; }
    // 0 .. n-1 (0 when n is 0).
    std::size_t Below(std::size_t n) { return n ? Byte() % n : 0; }
    int Signed() { return static_cast<std::int8_t>(Byte()); }
    float Range(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Byte()) / 255.0f; }
    // Mostly within the range; now and then a value no range holds.
    float Wild(float lo, float hi)
    {
        const std::uint8_t b = Byte();
        if (b == 255) return std::numeric_limits<float>::quiet_NaN();
        if (b == 254) return std::numeric_limits<float>::infinity();
        if (b == 253) return -1e30f;
        return lo + (hi - lo) * static_cast<float>(b) / 252.0f;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos;
    const std::uint8_t* m_arg = nullptr;
    std::size_t m_arg_size = 0;
    std::size_t m_arg_pos = 0;
};

// One line of a trace.
inline void FuzzTraceLine(const char* format, va_list args)
{
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}
