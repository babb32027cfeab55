// A board holding the linked loader at its link base, for calling the
// console's routines by symbol. Each fixture is a fresh board, so its UART
// log and memory watch start empty.
#pragma once

#include "image_cache.h"
#include "loader_board.h"
#include "transcripts.h"
#include "o32_call.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vestrel::test {

// Free RAM well away from the image, its stack and the decoder workspace.
inline constexpr std::uint32_t text_area = 0x80400000;    // texts handed to console_write
inline constexpr std::uint32_t format_area = 0x80410000;  // formats
inline constexpr std::uint32_t args_area = 0x80420000;    // argument runs
inline constexpr std::uint32_t strings_area = 0x80430000; // texts that "%s" prints
inline constexpr std::uint32_t area_size = 0x10000;

inline constexpr std::uint64_t call_budget = 2'000'000;

// One console_write call as the routine saw it on entry.
struct WriteCall {
    std::uint32_t addr;
    std::int32_t length;
    std::string bytes; // the run's bytes at the time of the call (at most 300)

    bool is_marker() const { return length == 1 && bytes == std::string(1, '\0'); }
};

// An argument word of a print call, or a text whose address is the word.
using Arg = std::variant<std::uint32_t, std::string>;

class ConsoleBoard {
public:
    ConsoleBoard();
    // The board's hooks hold on to this object.
    ConsoleBoard(const ConsoleBoard&) = delete;
    ConsoleBoard& operator=(const ConsoleBoard&) = delete;

    board::Board& board() { return *board_; }
    board::UartModel& uart() { return board_->uart(); }
    std::uint32_t symbol(const std::string& name) const { return image_->symbol(name); }
    // Where the boot routine's stack starts; every call here starts below it.
    std::uint32_t stack_pointer() const { return stack_top_ - 16; }
    std::uint32_t stack_top() const { return stack_top_; }

    CallResult call(const std::string& routine, const std::vector<std::uint32_t>& args,
                    std::uint64_t budget = call_budget);

    // Writes text and a NUL at addr; returns addr.
    std::uint32_t put_text(std::uint32_t addr, const std::string& text);
    // The words of a print call's arguments, each text placed in the strings area.
    std::vector<std::uint32_t> put_args(const std::vector<Arg>& args);
    // Writes 32-bit words at addr; returns addr.
    std::uint32_t put_words(std::uint32_t addr, const std::vector<std::uint32_t>& words);

    // Records every console_write call from now on.
    const std::vector<WriteCall>& record_writes();
    // The stack pointer on each entry into routine, from now on.
    const std::vector<std::uint32_t>& record_entry_sp(const std::string& routine);

    // Watches all of RAM except `forbidden`, in which only `allowed` may be
    // touched; the board records every other access.
    void watch_all_but(const std::vector<board::MemRange>& forbidden, const std::vector<board::MemRange>& allowed = {});

private:
    const LinkedImage* image_;
    std::unique_ptr<board::Board> board_;
    std::uint32_t stack_top_;
    std::vector<WriteCall> writes_;
    std::deque<std::vector<std::uint32_t>> entry_sps_;
};

// The loader around a small payload: its console is what the tests call.
const LinkedImage& console_image();

// Printable form of console text for failure messages.
std::string shown(const std::string& text);

} // namespace vestrel::test
