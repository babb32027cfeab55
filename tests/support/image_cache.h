// The loader linked around test payloads, each link made once per test
// program: linking takes the cross linker, and most tests share images.
#pragma once

#include "image_link.h"
#include "lzma_codec.h"

#include <cstdint>
#include <vector>

namespace vestrel::test {

// The loader (the build's own objects unless others are given) around a payload.
const LinkedImage& linked_image(const std::vector<std::uint8_t>& payload,
                                const LoaderObjects& objects = default_loader_objects());

// The loader around the image tool's payload for a kernel.
const LinkedImage& image_for(const std::vector<std::uint8_t>& kernel, const LzmaSettings& settings = {});

// The image tool's payload: the SDK's encoder, the real size in the header.
std::vector<std::uint8_t> make_payload(const std::vector<std::uint8_t>& kernel, const LzmaSettings& settings = {});
// The .lzma form that records no size and ends in an end marker (xz's encoder).
std::vector<std::uint8_t> make_payload_with_end_marker(const std::vector<std::uint8_t>& kernel);

} // namespace vestrel::test
