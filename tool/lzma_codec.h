// The kernel's payload: an .lzma stream (13-byte header, then LZMA1 data)
// made with the LZMA SDK's encoder and checked with the SDK's decoder, the
// same decoder that the loader runs.
#pragma once

#include "lzma_header.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vestrel {

// The settings that the stream records.
struct LzmaSettings {
    unsigned lc = 1, lp = 2, pb = 2;
    std::uint32_t dict_size = 8u << 20;

    unsigned properties() const { return LzmaProperties{lc, lp, pb}.to_byte(); }
};

// Encoder settings that the stream does not record: they trade encoding time
// for payload size. The defaults are the smallest payload on a real kernel in
// the compression benchmark's grid (build/bench/compress_bench --grid); a
// longer nice length or a 4-byte hash makes this encoder's kernels larger.
struct EncoderTuning {
    bool binary_tree = true; // bt (true) or hash-chain (false) match finder
    int hash_bytes = 3;      // 2, 3 or 4; the hash chain always hashes 4
    int nice_length = 128;   // fb: 5..273
    std::uint32_t match_cycles = 100; // mc; 0 leaves the encoder's own choice
    bool optimal = true;     // the normal (optimal parsing) mode, not the fast one
};

// Called now and then with the kernel bytes consumed so far.
using CompressProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Header (properties, dictionary size, the kernel's real size) and data, no
// end marker. The settings must already be within the limits. Deterministic.
std::vector<std::uint8_t> lzma_compress(const std::vector<std::uint8_t>& kernel, const LzmaSettings& settings,
                                        const EncoderTuning& tuning = {}, const CompressProgress& progress = {});

enum class StreamEnd {
    complete,             // decodes to exactly header.size bytes and ends there, inside the payload
    complete_with_marker, // the same, with an end marker after the last byte
    truncated,            // needs bytes past the payload's end
    corrupt,              // the decoder rejects the data, or it ends at another size than header.size
};

struct StreamCheck {
    StreamEnd end = StreamEnd::corrupt;
};

// Decodes the whole stream on the host. The header's properties must be below
// 225 and its size small enough to hold in memory; `kernel`, if given,
// receives the decoded bytes.
StreamCheck check_lzma_stream(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>* kernel = nullptr);

} // namespace vestrel
