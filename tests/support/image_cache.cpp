#include "image_cache.h"

#include "reference_codecs.h"

#include <map>
#include <string>
#include <tuple>

namespace vestrel::test {

const LinkedImage& linked_image(const std::vector<std::uint8_t>& payload, const LoaderObjects& objects)
{
    using Key = std::tuple<std::string, std::string, std::vector<std::string>, std::vector<std::uint8_t>>;
    static std::map<Key, LinkedImage> cache;
    Key key{objects.dir.string(), objects.cross_compile, objects.extra_ld_args, payload};
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(std::move(key), link_image(objects, payload)).first;
    return it->second;
}

const LinkedImage& image_for(const std::vector<std::uint8_t>& kernel, const LzmaSettings& settings)
{
    return linked_image(make_payload(kernel, settings));
}

std::vector<std::uint8_t> make_payload(const std::vector<std::uint8_t>& kernel, const LzmaSettings& settings)
{
    return lzma_compress(kernel, settings);
}

std::vector<std::uint8_t> make_payload_with_end_marker(const std::vector<std::uint8_t>& kernel)
{
    return xz_alone_encode(kernel, {1, 2, 2, 1u << 20});
}

} // namespace vestrel::test
