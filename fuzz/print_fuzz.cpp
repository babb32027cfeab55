// libFuzzer target: the print engine (lp_Print over format_number and
// console_write) built for the host with ASan and UBSan. An input is a format
// up to its first NUL, then the bytes that the argument words and the texts
// of "s" are made from.
//
// The engine gets exactly what the format lets it read: the format in a heap
// block of its own length, the argument words in one of exactly as many words
// as it consumes, and each text in a poisoned arena below 4 GiB (an argument
// word holds a 32-bit address) with nothing readable past its NUL. So ASan
// reports any read past them, and any write past the 256-character field
// buffer in the engine's frame. The count of words, and the whole text the
// UART must see, come from a small model of the directives written here
// apart from the engine.
#include "console_routines.h"
#include "print_host.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t limit = 256;
constexpr char fatal_message[] = "fatal error in lp_Print!";
constexpr std::size_t arena_size = 8u << 20;
constexpr std::size_t text_gap = 16; // poisoned bytes between texts

// Texts for "s", below 4 GiB; everything is poisoned but the texts of the
// current input.
class Arena {
public:
    Arena()
    {
        void* p = mmap(nullptr, arena_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED || reinterpret_cast<std::uintptr_t>(p) + arena_size > (std::uintptr_t{1} << 32)) {
            std::fprintf(stderr, "print fuzz: no memory below 4 GiB for the texts\n");
            std::abort();
        }
        base_ = static_cast<char*>(p);
        ASAN_POISON_MEMORY_REGION(base_, arena_size);
    }
    // nullptr when the arena is full.
    const char* place(const std::string& text)
    {
        const std::size_t need = text.size() + 1;
        if (used_ + need + text_gap > arena_size)
            return nullptr;
        char* at = base_ + used_;
        ASAN_UNPOISON_MEMORY_REGION(at, need);
        std::memcpy(at, text.c_str(), need);
        used_ = (used_ + need + text_gap + 7) & ~std::size_t{7};
        return at;
    }
    // Only the part in use: poisoning the whole arena each time costs more
    // than the engine's run.
    void clear()
    {
        ASAN_POISON_MEMORY_REGION(base_, used_);
        used_ = 0;
    }

private:
    char* base_ = nullptr;
    std::size_t used_ = 0;
};

// The argument material after the format's NUL, handed out in order; zeros
// once it runs out.
struct Pool {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte()
    {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
    std::uint32_t word()
    {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = w << 8 | byte();
        return w;
    }
    // Up to 299 characters, so that some pass the 256 limit; no NUL inside.
    std::string text()
    {
        const std::size_t length = (byte() << 8 | byte()) % 300;
        std::string t;
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint8_t b = byte();
            t.push_back(b == 0 ? static_cast<char>('a' + i % 26) : static_cast<char>(b));
        }
        return t;
    }
};

// What the model expects the engine to do with one input.
struct Expected {
    std::vector<std::uint32_t> words; // every word the engine may read, in order
    std::string text;                 // what reaches the UART
    bool fatal = false;
};

// The UART's view of one counted run: each line feed followed by a carriage
// return, and a lone NUL (the end-of-output marker) sends nothing.
void send(std::string& out, const std::string& run)
{
    if (run.size() == 1 && run[0] == '\0')
        return;
    for (char c : run) {
        out.push_back(c);
        if (c == '\n')
            out.push_back('\r');
    }
}

std::string number(std::uint32_t word, unsigned base, bool is_signed, bool upper, std::int32_t width, bool left,
                   bool zero)
{
    const bool negative = is_signed && static_cast<std::int32_t>(word) < 0;
    std::uint32_t v = negative ? 0u - word : word;
    std::string digits;
    do {
        const unsigned d = v % base;
        digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10));
        v /= base;
    } while (v != 0);
    const std::string sign = negative ? "-" : "";
    const std::int32_t length = static_cast<std::int32_t>(sign.size() + digits.size());
    if (width <= length)
        return sign + digits;
    const std::string fill(static_cast<std::size_t>(width - length), left || !zero ? ' ' : '0');
    if (left)
        return sign + digits + fill;
    return zero ? sign + fill + digits : fill + sign + digits;
}

// Walks the format as the engine's contract describes it, taking arguments
// from the pool, up to the end or the first refused run or field.
bool model(const std::string& f, Pool& pool, Arena& arena, Expected& e)
{
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return k < f.size() ? f[k] : '\0'; };
    for (;;) {
        const std::size_t start = i;
        while (i < f.size() && f[i] != '%')
            ++i;
        if (i - start > static_cast<std::size_t>(limit)) {
            e.fatal = true;
            return true;
        }
        send(e.text, f.substr(start, i - start));
        if (i == f.size())
            return true;
        ++i;
        if (at(i) == 'l')
            ++i;
        const bool left = at(i) == '-';
        i += left;
        const bool zero = at(i) == '0';
        i += zero;
        std::uint32_t wide = 0;
        while (at(i) >= '0' && at(i) <= '9')
            wide = wide * 10 + static_cast<std::uint32_t>(at(i++) - '0');
        const auto width = static_cast<std::int32_t>(wide);
        if (at(i) == '.') {
            ++i;
            while (at(i) >= '0' && at(i) <= '9')
                ++i;
        }
        if (i == f.size())
            continue;
        const char conv = f[i++];
        unsigned base = 0;
        switch (conv) {
        case 'b': base = 2; break;
        case 'o': case 'O': base = 8; break;
        case 'd': case 'D': case 'u': case 'U': base = 10; break;
        case 'x': case 'X': base = 16; break;
        default: break;
        }
        if (base != 0) {
            e.words.push_back(pool.word());
            if (width > limit) {
                e.fatal = true;
                return true;
            }
            send(e.text, number(e.words.back(), base, conv == 'd' || conv == 'D', conv == 'X', width, left, zero));
        } else if (conv == 'c') {
            e.words.push_back(pool.word());
            std::int32_t length = width == 0 ? 1 : width;
            if (length > limit) {
                e.fatal = true;
                return true;
            }
            if (length < 0)
                length = 1; // our choice for a width that reads as negative: the character alone
            std::string field(static_cast<std::size_t>(length), ' ');
            field[left ? 0 : field.size() - 1] = static_cast<char>(e.words.back());
            send(e.text, field);
        } else if (conv == 's') {
            const std::string text = pool.text();
            const char* placed = arena.place(text);
            if (!placed)
                return false;
            e.words.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(placed)));
            const auto n = static_cast<std::int32_t>(text.size());
            const std::int32_t length = width > n ? width : n;
            if (length > limit) {
                e.fatal = true;
                return true;
            }
            const std::string fill(static_cast<std::size_t>(length - n), ' ');
            send(e.text, left ? text + fill : fill + text);
        } else {
            send(e.text, std::string(1, conv));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Arena arena;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t format_length = nul ? static_cast<std::size_t>(nul - data) : size;
    const std::string format(reinterpret_cast<const char*>(data), format_length);
    Pool pool{data + format_length + (nul ? 1 : 0), size - format_length - (nul ? 1 : 0)};

    arena.clear();
    Expected expected;
    if (!model(format, pool, arena, expected))
        return 0;

    const auto format_block = std::make_unique<char[]>(format_length + 1);
    std::memcpy(format_block.get(), format.c_str(), format_length + 1);
    const auto words = std::make_unique<std::uint32_t[]>(expected.words.size());
    std::copy(expected.words.begin(), expected.words.end(), words.get());

    vestrel::host::console_text.clear();
    bool fatal = false;
    try {
        lp_Print(format_block.get(), words.get());
    } catch (const vestrel::host::FatalStop&) {
        fatal = true;
    }
    if (expected.fatal)
        expected.text += fatal_message;
    if (fatal != expected.fatal || vestrel::host::console_text != expected.text) {
        std::fprintf(stderr, "print engine: %s where the model %s\nsent:     \"%s\"\nexpected: \"%s\"\n",
                     fatal ? "fatal stop" : "returned", expected.fatal ? "stops" : "returns",
                     vestrel::host::console_text.c_str(), expected.text.c_str());
        std::abort();
    }
    return 0;
}
