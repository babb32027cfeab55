#include "image_steps.h"

namespace vestrel {

namespace {

ImageLayout layout_of(const LinkedImage& image)
{
    return {image.symbol("payload_start"), image.symbol("image_end"), image.symbol("stack_top")};
}

} // namespace

CheckedImage link_checked(const LoaderObjects& objects, const std::vector<std::uint8_t>& payload,
                          std::uint32_t ram_size)
{
    const LzmaHeader header = check_payload(payload);
    const unsigned lc_plus_lp = LzmaProperties::from_byte(header.properties).lc_plus_lp();

    // payload_start does not move with the payload, so a link around the
    // smallest payload tells where this one will lie; that lets the image
    // limits be refused with our own message rather than the linker's.
    const std::vector<std::uint8_t> smallest(payload.begin(), payload.begin() + lzma_min_payload);
    const std::uint32_t payload_start = link_image(objects, smallest).symbol("payload_start");
    check_layout(predict_layout(payload_start, payload.size()), lc_plus_lp, ram_size);

    CheckedImage image{link_image(objects, payload), {}, header};
    image.layout = layout_of(image.linked);
    check_layout(image.layout, lc_plus_lp, ram_size);
    return image;
}

} // namespace vestrel
