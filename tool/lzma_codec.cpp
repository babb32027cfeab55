/*
 * Makes .lzma payloads and verifies them, both in memory, through the LZMA SDK's C interface.
 * lzma_compress writes the 13-byte header and has the encoder append the stream; check_lzma_stream
 * decodes a payload in full and sorts the outcome into a StreamEnd. Both hand the SDK the same
 * malloc-based allocator, which keeps no state. SDK failures in the encoder and a lack of memory
 * become exceptions, whereas a bad stream is an ordinary return value.
 */
#include "lzma_codec.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" {
#include "LzmaDec.h"
#include "LzmaEnc.h"
}

namespace vestrel {

namespace {

// A request for 0 bytes gives null every time, where malloc(0) may return either null or a
// pointer.
void* sdk_alloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void sdk_free(void*, void* address) { std::free(address); }
ISzAlloc allocator{sdk_alloc, sdk_free};

// vtable has to stay the first member: the SDK passes its address to report_progress, which casts
// it back to the whole bridge.
struct ProgressBridge {
    ICompressProgress vtable;
    const CompressProgress* callback;
    std::uint64_t total;
};

SRes report_progress(void* p, UInt64 in_size, UInt64)
{
    auto* bridge = static_cast<ProgressBridge*>(p);
    // The SDK passes -1 for a size it does not know, which would otherwise be reported as a huge
    // count.
    if (in_size != static_cast<UInt64>(-1))
        (*bridge->callback)(in_size, bridge->total);
    return SZ_OK;
}

// Frees the encoder on every way out of lzma_compress, including the throws. h is null when
// creation failed, so the user of the handle tests it.
struct EncoderHandle {
    CLzmaEncHandle h = LzmaEnc_Create(&allocator);
    ~EncoderHandle()
    {
        if (h)
            LzmaEnc_Destroy(h, &allocator, &allocator);
    }
};

} // namespace

std::vector<std::uint8_t> lzma_compress(const std::vector<std::uint8_t>& kernel, const LzmaSettings& settings,
                                        const EncoderTuning& tuning, const CompressProgress& progress)
{
    CLzmaEncProps props;
    // Marks each field as not chosen, so whatever is not set below is picked by the SDK according
    // to level.
    LzmaEncProps_Init(&props);
    props.level = 9;
    props.dictSize = settings.dict_size;
    props.lc = static_cast<int>(settings.lc);
    props.lp = static_cast<int>(settings.lp);
    props.pb = static_cast<int>(settings.pb);
    props.algo = tuning.optimal ? 1 : 0;
    props.fb = tuning.nice_length;
    props.btMode = tuning.binary_tree ? 1 : 0;
    props.numHashBytes = tuning.hash_bytes;
    props.mc = tuning.match_cycles;
    // The decoder stops by the size in the header instead, so payloads made here check as
    // complete, not complete_with_marker.
    props.writeEndMark = 0;
    props.numThreads = 1;

    EncoderHandle enc;
    if (!enc.h)
        throw std::runtime_error("out of memory for the LZMA encoder");
    if (LzmaEnc_SetProps(enc.h, &props) != SZ_OK)
        throw std::runtime_error("the LZMA encoder refuses these settings");

    // The vector begins as just the header: the encoder fills the first 5 bytes (properties and
    // dictionary size), store_lzma_size the other 8.
    std::vector<std::uint8_t> payload(lzma_header_size);
    SizeT props_size = LZMA_PROPS_SIZE;
    if (LzmaEnc_WriteProperties(enc.h, payload.data(), &props_size) != SZ_OK || props_size != LZMA_PROPS_SIZE)
        throw std::runtime_error("the LZMA encoder did not write its properties");
    const std::uint64_t size = kernel.size();
    store_lzma_size(payload, size);

    // Incompressible data grows by about 1/64 at most; leave generous room.
    const std::size_t room = kernel.size() + kernel.size() / 16 + 4096;
    // A kernel of 1600000 bytes gets 1600000 + 100000 + 4096 = 1704096 bytes of room; an empty one
    // still gets 4096.
    payload.resize(lzma_header_size + room);
    // Holds the capacity going in and the bytes written coming out, which the final resize uses to
    // trim the payload.
    SizeT out_len = room;
    ProgressBridge bridge{{report_progress}, &progress, size};
    // An empty progress function becomes a null pointer, since calling it from report_progress
    // would throw.
    const SRes rc = LzmaEnc_MemEncode(enc.h, payload.data() + lzma_header_size, &out_len, kernel.data(),
                                      kernel.size(), 0, progress ? &bridge.vtable : nullptr, &allocator,
                                      &allocator);
    if (rc == SZ_ERROR_MEM)
        throw std::runtime_error("out of memory while compressing");
    if (rc != SZ_OK)
        throw std::runtime_error("the LZMA encoder failed (SDK error " + std::to_string(rc) + ")");
    payload.resize(lzma_header_size + out_len);
    return payload;
}

StreamCheck check_lzma_stream(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>* kernel)
{
    const LzmaHeader h = read_lzma_header(payload);
    if (h.properties >= LzmaProperties::byte_limit)
        throw std::invalid_argument("properties byte out of range");
    std::vector<std::uint8_t> local;
    std::vector<std::uint8_t>& out = kernel ? *kernel : local;
    // Sized to what the header promises, so out.size() serves below as the expected length. A
    // caller's vector loses its old contents, and after a bad stream it may hold a partial decode.
    out.assign(static_cast<std::size_t>(h.size), 0);

    // Finishing at the end makes the decoder insist that the stream stops
    // exactly at header.size bytes: with its range coder flushed (no marker)
    // or with an end marker right there. Anything more is a data error.
    // The loader's output doubles as the dictionary, so it ignores the
    // header's dictionary size; so does this check.
    const Byte props[LZMA_PROPS_SIZE] = {payload[0], 0xFF, 0xFF, 0xFF, 0xFF};
    SizeT out_len = out.size();
    // Needs a payload of at least 13 bytes, or the subtraction wraps; check_payload has made sure
    // of that before it calls.
    SizeT in_len = payload.size() - lzma_header_size;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes rc = LzmaDecode(out.data(), &out_len, payload.data() + lzma_header_size, &in_len, props,
                               LZMA_PROPS_SIZE, LZMA_FINISH_END, &status, &allocator);
    StreamCheck check;
    if (rc == SZ_ERROR_MEM)
        throw std::runtime_error("out of memory while checking the payload");
    // The length test matters for streams with a marker: if the header says 100 bytes and the
    // marker comes after 60, the decoder is content but out_len is 60, so the result is corrupt.
    // in_len is not compared, so bytes after the stream's end do not change the result.
    if (rc == SZ_ERROR_INPUT_EOF || (rc == SZ_OK && status == LZMA_STATUS_NEEDS_MORE_INPUT))
        check.end = StreamEnd::truncated;
    else if (rc == SZ_OK && out_len == out.size() && status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)
        check.end = StreamEnd::complete;
    else if (rc == SZ_OK && out_len == out.size() && status == LZMA_STATUS_FINISHED_WITH_MARK)
        check.end = StreamEnd::complete_with_marker;
    else
        check.end = StreamEnd::corrupt;
    return check;
}

} // namespace vestrel
