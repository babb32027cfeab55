/*
 * Puts the linked image into a board's RAM and calls its routines by symbol, with helpers that
 * place arguments and collect what a run did. Hooks and the memory watch must be set up before the
 * call they are to observe. What the hooks record lives in the fixture and grows as the board
 * runs, so the references handed out are valid only as long as the fixture.
 */
#include "console_fixture.h"

#include "inputs.h"

#include <algorithm>

namespace vestrel::test {

const LinkedImage& console_image()
{
    return linked_image(random_bytes(64, 4));
}

ConsoleBoard::ConsoleBoard()
    : image_(&console_image()),
      board_(make_board(*image_, memory_map::link_base)),
      stack_top_(image_->layout().stack_top)
{
    board_->write(memory_map::link_base, image_->raw);
}

CallResult ConsoleBoard::call(const std::string& routine, const std::vector<std::uint32_t>& args, std::uint64_t budget)
{
    return o32_call(*board_, symbol(routine), args, stack_pointer(), budget);
}

std::uint32_t ConsoleBoard::put_text(std::uint32_t addr, const std::string& text)
{
    board_->write(addr, text.data(), text.size());
    board_->fill(addr + static_cast<std::uint32_t>(text.size()), 1, 0);
    return addr;
}

std::vector<std::uint32_t> ConsoleBoard::put_args(const std::vector<Arg>& args)
{
    std::vector<std::uint32_t> words;
    std::uint32_t next_text = strings_area;
    for (const auto& a : args) {
        if (const auto* w = std::get_if<std::uint32_t>(&a)) {
            words.push_back(*w);
        } else {
            const auto& s = std::get<std::string>(a);
            words.push_back(put_text(next_text, s));
            // The extra byte is the NUL from put_text: after "one" at 0x80430000 the next text
            // starts at 0x80430004.
            next_text += static_cast<std::uint32_t>(s.size() + 1);
        }
    }
    return words;
}

std::uint32_t ConsoleBoard::put_words(std::uint32_t addr, const std::vector<std::uint32_t>& words)
{
    for (std::size_t i = 0; i < words.size(); ++i)
        board_->write32(addr + static_cast<std::uint32_t>(4 * i), words[i]);
    return addr;
}

const std::vector<WriteCall>& ConsoleBoard::record_writes()
{
    board_->on_reach(symbol("console_write"), [this] {
        board::Board& b = *board_;
        WriteCall w{b.reg(board::reg::a0), static_cast<std::int32_t>(b.reg(board::reg::a1)), {}};
        // The length is signed, so 0xFFFFFFFF arrives as -1 and no memory is read for it.
        if (w.length > 0) {
            const auto bytes = b.read(w.addr, static_cast<std::size_t>(std::min(w.length, 300)));
            w.bytes.assign(bytes.begin(), bytes.end());
        }
        writes_.push_back(std::move(w));
    });
    return writes_;
}

const std::vector<std::uint32_t>& ConsoleBoard::record_entry_sp(const std::string& routine)
{
    entry_sps_.emplace_back();
    // A deque keeps its elements in place when it grows at the end, so this pointer survives later
    // recordings.
    auto* sps = &entry_sps_.back();
    board_->on_reach(symbol(routine), [this, sps] { sps->push_back(board_->reg(board::reg::sp)); });
    return *sps;
}

void ConsoleBoard::watch_all_but(const std::vector<board::MemRange>& forbidden,
                                 const std::vector<board::MemRange>& allowed)
{
    auto holes = forbidden;
    std::sort(holes.begin(), holes.end(), [](auto& a, auto& b) { return a.begin < b.begin; });
    std::vector<board::MemRange> ranges = allowed;
    std::uint32_t from = memory_map::kseg0;
    // Turns the gaps between the holes into permitted ranges: a hole 0x80400000 to 0x80410000
    // leaves RAM below the first address and from the second one up.
    for (const auto& h : holes) {
        if (h.begin > from)
            ranges.push_back({from, h.begin});
        // The maximum keeps a hole nested in an earlier one from reopening part of it.
        from = std::max(from, h.end);
    }
    ranges.push_back({from, memory_map::kseg0 + board_->config().ram_size});
    board_->watch_memory(std::move(ranges));
}

std::string shown(const std::string& text)
{
    std::string s;
    for (unsigned char c : text) {
        // A backslash is escaped too, as \x5c, so a literal "\x0a" in the text cannot pass for a
        // line feed.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s.push_back(static_cast<char>(c));
        } else {
            static const char hex[] = "0123456789abcdef";
            s += "\\x";
            s.push_back(hex[c >> 4]);
            s.push_back(hex[c & 15]);
        }
    }
    return s;
}

} // namespace vestrel::test
