#include "inputs.h"

#include "file_io.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace vestrel::test {

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed)
{
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

std::vector<std::uint8_t> random_kernel(std::size_t size, std::uint32_t seed)
{
    auto bytes = random_bytes(size, seed);
    for (std::size_t i = 64; i < size; i += 128)
        for (std::size_t j = i; j < std::min(size, i + 64); ++j)
            bytes[j] = bytes[j - 64];
    return bytes;
}

std::vector<std::uint8_t> text_like(std::size_t n, std::uint32_t seed)
{
    static const char* const words[] = {"static ", "int ", "return ", "void ", "struct ", "const ", "uint32_t ",
                                        "if (", ") {\n", "}\n", "for (", "; ", "->", "0x", "kernel", "_init",
                                        "\t", "    ", "* ", "= ", "#define ", "NULL", "sizeof(", "mips"};
    const auto noise = random_bytes(n / 8 + 16, seed);
    std::vector<std::uint8_t> out;
    out.reserve(n + 32);
    std::uint32_t x = seed | 1, k = 0;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const std::uint32_t pick = (x >> 16) % 32;
        if (pick < 24) {
            const std::string w = words[pick];
            out.insert(out.end(), w.begin(), w.end());
        } else if (pick < 28) {
            out.push_back(static_cast<std::uint8_t>('0' + (x >> 8) % 10));
        } else {
            out.push_back(noise[k++ % noise.size()]);
        }
    }
    out.resize(n);
    return out;
}

std::vector<std::uint8_t> kernel_like(std::size_t n, std::uint32_t seed)
{
    static const char* const words[] = {"kernel", "mips", "irq", "0x80060000", "init", "driver", "\n",
                                        "cache", "pci", "eth0", "wdt0", "gpio", "  ", "uart"};
    const std::vector<std::uint8_t> noise = random_bytes(n, seed);
    std::vector<std::uint8_t> out;
    out.reserve(n + 16);
    std::size_t i = 0;
    while (out.size() < n) {
        const std::uint8_t r = noise[i++ % n];
        if (r < 200) {
            const char* w = words[r % std::size(words)];
            out.insert(out.end(), w, w + std::strlen(w));
        } else if (r < 230) {
            out.insert(out.end(), r % 64, 0);
        } else {
            out.push_back(noise[(i * 7) % n]);
            out.push_back(noise[(i * 13) % n]);
        }
    }
    out.resize(n);
    return out;
}

std::vector<std::uint8_t> demo_kernel()
{
    return read_file(VESTREL_DEMO_KERNEL);
}

} // namespace vestrel::test
