// The steps of an image build that run the cross linker, with every limit
// checked before any output exists.
#pragma once

#include "image_build.h"
#include "image_link.h"

namespace vestrel {

struct CheckedImage {
    LinkedImage linked;
    ImageLayout layout;
    LzmaHeader header;
};

// Checks the payload, predicts the image's layout from a trial link and
// checks it, then links the payload into the image (and checks the result).
CheckedImage link_checked(const LoaderObjects& objects, const std::vector<std::uint8_t>& payload,
                          std::uint32_t ram_size = memory_map::ram_size);

} // namespace vestrel
