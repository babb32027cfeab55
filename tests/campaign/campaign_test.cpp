// A few hundred cases of the fault campaign, and the campaign's own means:
// the patched image is the linked one, and a run that breaks its limits is
// reported as an escape.
#include "campaign.h"

#include "memory_map.h"

#include <gtest/gtest.h>

#include <thread>

namespace vestrel::campaign {
namespace {

namespace mm = memory_map;

constexpr std::uint64_t seed = 7;

Campaign& shared_campaign()
{
    static Campaign campaign(seed);
    return campaign;
}

TEST(FaultCampaign, AFewHundredDamagedImagesAllEndInAHaltOrTheKernel)
{
    Campaign& campaign = shared_campaign();
    const Summary s = run_campaign(campaign, 0, 700, std::max(1u, std::thread::hardware_concurrency()));
    s.print(stdout);
    EXPECT_EQ(s.images, 700u);
    EXPECT_EQ(s.escapes, 0u);
    EXPECT_EQ(s.transcript_mismatches, 0u);
    EXPECT_EQ(s.unexpected_outcomes, 0u);
    // The damage reaches every way the loader can end.
    for (Outcome o : {Outcome::entered_right, Outcome::entered_wrong, Outcome::properties_halt,
                      Outcome::decoding_halt, Outcome::size_halt})
        EXPECT_GT(s.outcomes[static_cast<std::size_t>(o)], 0u) << outcome_name(o);
}

TEST(FaultCampaign, APatchedImageIsTheImageLinkedAroundThePayload)
{
    Campaign& campaign = shared_campaign();
    for (std::uint64_t index : {0u, 2u, 3u}) { // a tail cut, a bit flip, a byte swap
        const Case c = campaign.make_case(index);
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.payload, campaign.bases()[c.base].payload);
        EXPECT_EQ(campaign.image(c.payload), link_image(default_loader_objects(), c.payload).raw);
    }
}

TEST(FaultCampaign, RunsThatBreakTheirLimitsAreEscapes)
{
    Campaign& campaign = shared_campaign();
    // The dictionary family boots the kernel right whatever the value.
    Case c = campaign.make_case(6);
    ASSERT_EQ(c.family, Family::dictionary);
    const Layout* layout = nullptr;
    campaign.image(c.payload, &layout);
    const Limits limits = campaign.limits(c, *layout);
    const Result good = campaign.run(c, limits);
    ASSERT_EQ(good.outcome, Outcome::entered_right) << good.detail;
    EXPECT_FALSE(good.fault());

    Limits short_kernel = limits;
    short_kernel.allowed[0].end = mm::kernel_load_addr + 16;
    const Result wide = campaign.run(c, short_kernel);
    EXPECT_EQ(wide.escape, Escape::memory) << wide.detail;
    EXPECT_TRUE(wide.fault());

    Limits short_bound = limits;
    short_bound.instruction_bound = good.instructions / 2;
    const Result slow = campaign.run(c, short_bound);
    EXPECT_EQ(slow.escape, Escape::no_end) << slow.detail;
    EXPECT_TRUE(slow.fault());
}

} // namespace
} // namespace vestrel::campaign
