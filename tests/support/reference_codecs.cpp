#include "reference_codecs.h"

#include <LzmaDec.h>
#include <LzmaEnc.h>
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vestrel::test {

namespace {

void* sdk_alloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void sdk_free(void*, void* p) { std::free(p); }
ISzAlloc sdk_allocator{sdk_alloc, sdk_free};
// The decoder's remainLen once it has met an end marker: past the longest match.
constexpr unsigned end_marker_len = 273 + 1;

lzma_options_lzma xz_options(const LzmaSettings& params)
{
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 6))
        throw std::runtime_error("liblzma preset");
    opt.lc = params.lc;
    opt.lp = params.lp;
    opt.pb = params.pb;
    opt.dict_size = params.dict_size;
    return opt;
}

std::vector<std::uint8_t> run_xz(lzma_stream& strm, const std::vector<std::uint8_t>& in, std::size_t out_cap,
                                 lzma_ret& ret)
{
    std::vector<std::uint8_t> out(out_cap);
    strm.next_in = in.data();
    strm.avail_in = in.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    do
        ret = lzma_code(&strm, LZMA_FINISH);
    while (ret == LZMA_OK && strm.avail_out != 0);
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
    return out;
}

} // namespace

std::vector<std::uint8_t> sdk_encode(const std::vector<std::uint8_t>& data, const LzmaSettings& params,
                                     bool end_marker)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 9;
    props.dictSize = params.dict_size;
    props.lc = static_cast<int>(params.lc);
    props.lp = static_cast<int>(params.lp);
    props.pb = static_cast<int>(params.pb);
    props.fb = 273;
    props.numThreads = 1;
    std::vector<std::uint8_t> out(data.size() + data.size() / 2 + 1024);
    SizeT out_len = out.size();
    Byte coded_props[LZMA_PROPS_SIZE];
    SizeT props_len = sizeof coded_props;
    const SRes res = LzmaEncode(out.data(), &out_len, data.data(), data.size(), &props, coded_props, &props_len,
                                end_marker, nullptr, &sdk_allocator, &sdk_allocator);
    if (res != SZ_OK)
        throw std::runtime_error("LzmaEncode failed: " + std::to_string(res));
    out.resize(out_len);
    return out;
}

std::vector<std::uint8_t> xz_alone_encode(const std::vector<std::uint8_t>& data, const LzmaSettings& params)
{
    lzma_options_lzma opt = xz_options(params);
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&strm, &opt) != LZMA_OK)
        throw std::runtime_error("lzma_alone_encoder");
    lzma_ret ret;
    auto out = run_xz(strm, data, data.size() + data.size() / 2 + 1024, ret);
    if (ret != LZMA_STREAM_END)
        throw std::runtime_error("liblzma encode failed: " + std::to_string(ret));
    return out;
}

std::vector<std::uint8_t> xz_encode(const std::vector<std::uint8_t>& data, const LzmaSettings& params)
{
    auto out = xz_alone_encode(data, params);
    out.erase(out.begin(), out.begin() + lzma_header_size);
    return out;
}

std::vector<std::uint8_t> lzma_header(const LzmaSettings& params, std::uint64_t size)
{
    std::vector<std::uint8_t> h(lzma_header_size);
    h[0] = static_cast<std::uint8_t>(params.properties());
    store_le32(&h[lzma_dict_offset], params.dict_size);
    store_lzma_size(h, size);
    return h;
}

SdkDecode sdk_one_call_decode(const std::vector<std::uint8_t>& data, const LzmaSettings& params,
                              std::uint32_t out_size)
{
    const auto header = lzma_header(params, out_size);
    SdkDecode r;
    r.output.resize(out_size);
    CLzmaDec dec;
    LzmaDec_Construct(&dec);
    if (LzmaDec_AllocateProbs(&dec, header.data(), LZMA_PROPS_SIZE, &sdk_allocator) != SZ_OK)
        throw std::runtime_error("LzmaDec_AllocateProbs");
    dec.dic = r.output.data();
    dec.dicBufSize = out_size;
    LzmaDec_Init(&dec);
    SizeT in_len = data.size();
    ELzmaStatus status;
    const SRes res = LzmaDec_DecodeToDic(&dec, out_size, data.data(), &in_len, LZMA_FINISH_ANY, &status);
    r.ok = res == SZ_OK && status != LZMA_STATUS_NEEDS_MORE_INPUT;
    r.end_marker = dec.remainLen == end_marker_len;
    r.output.resize(dec.dicPos);
    LzmaDec_FreeProbs(&dec, &sdk_allocator);
    return r;
}

std::optional<std::vector<std::uint8_t>> xz_raw_decode(const std::vector<std::uint8_t>& data,
                                                       const LzmaSettings& params, std::uint32_t out_size)
{
    LzmaSettings p = params;
    p.dict_size = std::max<std::uint32_t>(out_size, LZMA_DICT_SIZE_MIN);
    lzma_options_lzma opt = xz_options(p);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK)
        throw std::runtime_error("lzma_raw_decoder");
    lzma_ret ret;
    auto out = run_xz(strm, data, out_size, ret);
    const bool filled = out.size() == out_size && (ret == LZMA_OK || ret == LZMA_BUF_ERROR);
    if (ret != LZMA_STREAM_END && !filled)
        return std::nullopt;
    return out;
}

AloneDecode liblzma_decode(const std::vector<std::uint8_t>& payload)
{
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK)
        throw std::runtime_error("lzma_alone_decoder failed");
    AloneDecode d;
    d.output.resize(64u << 20);
    s.next_in = payload.data();
    s.avail_in = payload.size();
    s.next_out = d.output.data();
    s.avail_out = d.output.size();
    const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
    d.stream_end = ret == LZMA_STREAM_END;
    d.consumed = s.total_in;
    d.output.resize(s.total_out);
    lzma_end(&s);
    return d;
}

} // namespace vestrel::test
