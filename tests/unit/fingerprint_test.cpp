// The golden table's state hash compares builds of one image: what the run counts about itself
// (fallbacks, interpreted instructions, hotspots) must not change it; any machine field must.
#include <gtest/gtest.h>

#include <functional>

#include "fingerprint.h"
#include "test_context.h"

namespace {

// One parameter of the suite: a change applied to one of two equal contexts, and whether the hash
// must then differ.
struct HashCase {
    const char* name;
    bool changes_hash;
    std::function<void(GBContext*)> change;
};

// Empty on purpose: the parameter carries what a case needs, and the contexts are built afresh in
// the test body.
class FingerprintCase : public ::testing::TestWithParam<HashCase> {};

TEST_P(FingerprintCase, SeesTheMachineNotTheRun) {
    ContextPtr base = make_context(make_bank_stamped_image(2, 0x10, 0x02), 0);
    ContextPtr other = make_context(make_bank_stamped_image(2, 0x10, 0x02), 0);
    // The two contexts are separate allocations, so this also shows that no pointer value enters
    // the hash. Without it, a row that expects a difference could pass for the wrong reason.
    ASSERT_EQ(quarn_state_hash(base.get()), quarn_state_hash(other.get()));
    GetParam().change(other.get());
    // The inequality itself is compared with the flag, so one line covers both directions.
    EXPECT_EQ(quarn_state_hash(base.get()) != quarn_state_hash(other.get()),
              GetParam().changes_hash);
}

// The rows that must change the hash flip a bit or add 4 instead of assigning a constant, so the
// field differs from the base whatever it held before. The last argument turns the name into the
// test's suffix, which GoogleTest requires to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Fingerprint, FingerprintCase,
    ::testing::Values(HashCase{"FallbackCounts", false,
                               [](GBContext* c) {
                                   c->fallback_taken = 1;
                                   c->total_fallbacks = 7;
                                   c->frame_fallbacks = 2;
                                   c->last_fallback_address = 0x4123;
                               }},
                      HashCase{"InterpreterCounts", false,
                               [](GBContext* c) {
                                   c->interpreter_entries = 3;
                                   c->interpreter_instructions = 90;
                                   c->interp_cycles = 400;
                               }},
                      HashCase{"Hotspots", false,
                               [](GBContext* c) {
                                   c->hotspots[0].used = 1;
                                   c->hotspots[0].address = 0x0150;
                                   c->hotspots[0].entries = 5;
                               }},
                      HashCase{"Register", true, [](GBContext* c) { c->a ^= 1; }},
                      HashCase{"Cycles", true, [](GBContext* c) { c->total_cycles += 4; }},
                      HashCase{"WorkRam", true, [](GBContext* c) { c->wram[0x123] ^= 0x80; }}),
    [](const ::testing::TestParamInfo<HashCase>& info) { return info.param.name; });

} // namespace
