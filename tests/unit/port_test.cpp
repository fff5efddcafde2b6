/*
 * Drives the module port of a context with fake modules and checks which callbacks run, in what
 * order, and which status comes back. The fixture builds a context, and its attach helper hooks up
 * one module and a number of extensions whose callbacks, like the notify callback, append a text
 * line to one shared recorder. Several tests then send input or detach and compare that list with
 * the expected lines. The recorder and the fake modules must outlive the context, because
 * destroying it detaches the port and runs the callbacks once more.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "port.h"
#include "test_context.h"

namespace {

// Records every call the host makes, in order, as short readable lines.
struct Recorder {
    std::vector<std::string> calls;
    // Null until attach() fills it in. view_name() dereferences it, so no deactivate or input
    // callback may run before that, and after a detach the old address must not be followed.
    GBPort* port = nullptr;
    // Optional hook that fake_input() runs in the middle of a delivery, so a test can change the
    // port between two modules.
    std::function<void(const std::string& who)> on_input;
};

struct FakeModule {
    Recorder* recorder;
    std::string name;
    // The port is given the address of this record, and the record's user data points back at the
    // enclosing FakeModule, so the object must not move once it is attached.
    GBPortModule record;
};

// Identifies a view by address alone, which shows that the module and the extensions are handed
// different views.
std::string view_name(const GBPort* port, const void* view) {
    if (view == port->module_view) return "module view";
    if (view == port->extension_view) return "extension view";
    return "other view";
}

void fake_deactivate(void* user_data, void* view) {
    auto* module = static_cast<FakeModule*>(user_data);
    module->recorder->calls.push_back("deactivate " + module->name + " with " +
                                      view_name(module->recorder->port, view));
}

void fake_input(void* user_data, void* view, const GBPortMessage* message) {
    auto* module = static_cast<FakeModule*>(user_data);
    Recorder* recorder = module->recorder;
    recorder->calls.push_back("input " + std::to_string(message->action) + "," +
                              std::to_string(message->value) + " to " + module->name + " with " +
                              view_name(recorder->port, view));
    // Runs after the line is recorded, so the call stays in the list whatever the hook does to the
    // port.
    if (recorder->on_input) recorder->on_input(module->name);
}

void fake_notify(void* host_user_data, uint32_t code, const char* name, const char* text) {
    static_cast<Recorder*>(host_user_data)
        ->calls.push_back("notify " + std::to_string(code) + " " + name + ": " + text);
}

class Port : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = make_context(make_bank_stamped_image(2, 0x00));
        // A fatal failure in SetUp() makes the framework skip the test body, so the tests may use
        // ctx without checking it.
        ASSERT_TRUE(ctx);
    }

    GBPortModule* module(const std::string& name) {
        modules.push_back({&recorder, name, {}});
        // The record is filled in after the push because it holds pointers to the stored name and
        // to the stored object itself. Taken from the temporary, both would dangle.
        FakeModule& m = modules.back();
        m.record = {m.name.c_str(), &m, fake_deactivate, fake_input};
        return &m.record;
    }

    // The module "mod" and `extensions` extensions "ext0", "ext1", ...
    void attach(int extensions) {
        // A fatal assertion returns from this helper only, so the calling test would carry on
        // after a failed attach.
        ASSERT_TRUE(quarn_port_attach(ctx.get(), module("mod"), fake_notify, &recorder));
        recorder.port = ctx->port;
        for (int i = 0; i < extensions; ++i)
            ASSERT_TRUE(quarn_port_attach_extension(ctx.get(), module("ext" + std::to_string(i))));
    }

    // Reads the counter through the public snapshot, least significant byte first: bytes 00 01 00
    // ... give 1 << 8 = 256. The cast comes before the shift because shifts of up to 56 bits do
    // not fit an int.
    uint64_t input_count() {
        uint8_t snapshot[QUARN_PORT_SNAPSHOT_SIZE];
        quarn_port_snapshot(snapshot, ctx.get());
        uint64_t count = 0;
        for (int i = 0; i < 8; ++i)
            count |= uint64_t(snapshot[QUARN_PORT_SNAPSHOT_INPUT_COUNT + i]) << (8 * i);
        return count;
    }

    Recorder recorder;
    std::deque<FakeModule> modules; // stable addresses: the records point into them
    ContextPtr ctx;
};

// ---------------------------------------------------------------------------------------------
// Without a port (the only state the program itself reaches)

TEST_F(Port, WithoutAPortInputReportsNoPortAndTheSnapshotIsZero) {
    // Once a port is attached, actions 10 and 11 get different statuses. Here they get the same
    // one, as does a null message, so the missing port is reported ahead of any fault in the
    // message.
    const GBPortMessage messages[] = {{0, 1}, {10, 1}, {11, 1}};
    for (const GBPortMessage& m : messages)
        EXPECT_EQ(quarn_port_input(ctx.get(), &m), QUARN_PORT_NO_PORT) << m.action;
    EXPECT_EQ(quarn_port_input(ctx.get(), nullptr), QUARN_PORT_NO_PORT);
    EXPECT_EQ(quarn_port_input(nullptr, &messages[0]), QUARN_PORT_NO_PORT);

    for (const GBContext* c :
         {static_cast<const GBContext*>(ctx.get()), static_cast<const GBContext*>(nullptr)}) {
        uint8_t snapshot[QUARN_PORT_SNAPSHOT_SIZE];
        // The filler proves that the zeros were written by the call and were not there beforehand.
        std::memset(snapshot, 0xAB, sizeof snapshot);
        EXPECT_EQ(quarn_port_snapshot(snapshot, c), snapshot);
        for (uint8_t byte : snapshot)
            ASSERT_EQ(byte, 0);
    }
    EXPECT_EQ(quarn_port_snapshot(nullptr, ctx.get()), nullptr);

    quarn_port_detach(ctx.get());
    quarn_port_detach(nullptr);
    EXPECT_EQ(ctx->port, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Attached

TEST_F(Port, AttachRefusesBadArgumentsASecondPortAndASeventeenthExtension) {
    EXPECT_FALSE(quarn_port_attach(nullptr, module("a"), fake_notify, &recorder));
    EXPECT_FALSE(quarn_port_attach(ctx.get(), nullptr, fake_notify, &recorder));
    EXPECT_FALSE(quarn_port_attach(ctx.get(), module("b"), nullptr, &recorder));
    // An extension needs a port to join, and all the attempts so far were refused, so this one
    // fails too.
    EXPECT_FALSE(quarn_port_attach_extension(ctx.get(), module("c")));
    EXPECT_EQ(ctx->port, nullptr);

    attach(QUARN_PORT_MAX_EXTENSIONS);
    EXPECT_FALSE(quarn_port_attach(ctx.get(), module("d"), fake_notify, &recorder));
    EXPECT_FALSE(quarn_port_attach_extension(ctx.get(), module("e")));
    EXPECT_FALSE(quarn_port_attach_extension(ctx.get(), nullptr));
    EXPECT_EQ(ctx->port->extension_count, uint64_t(QUARN_PORT_MAX_EXTENSIONS));
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(Port, DetachDeactivatesExtensionsLastFirstThenTheModule) {
    attach(3);
    quarn_port_detach(ctx.get());
    const std::vector<std::string> expected = {
        "deactivate ext2 with extension view", "notify 0 ext2: extension deactivated",
        "deactivate ext1 with extension view", "notify 0 ext1: extension deactivated",
        "deactivate ext0 with extension view", "notify 0 ext0: extension deactivated",
        "deactivate mod with module view",     "notify 0 mod: module deactivated",
    };
    EXPECT_EQ(recorder.calls, expected);
    EXPECT_EQ(ctx->port, nullptr);
    // The first detach cleared ctx->port, so a second one finds nothing to do and records no
    // further lines.
    quarn_port_detach(ctx.get());
    EXPECT_EQ(recorder.calls.size(), expected.size());
}

TEST_F(Port, DetachWithoutDeactivateCallbacksStillNotifies) {
    attach(1);
    // The callbacks are removed after attaching, so the expected list holds only if the port looks
    // at the module's record again when it detaches.
    for (FakeModule& m : modules)
        m.record.deactivate = nullptr;
    quarn_port_detach(ctx.get());
    const std::vector<std::string> expected = {"notify 0 ext0: extension deactivated",
                                               "notify 0 mod: module deactivated"};
    EXPECT_EQ(recorder.calls, expected);
}

// Destroying the context detaches the port first (the leak checker sees the record freed).
TEST_F(Port, DestroyingTheContextDetaches) {
    attach(1);
    ctx.reset();
    const std::vector<std::string> expected = {
        "deactivate ext0 with extension view", "notify 0 ext0: extension deactivated",
        "deactivate mod with module view", "notify 0 mod: module deactivated"};
    EXPECT_EQ(recorder.calls, expected);
}

TEST_F(Port, InputStatusesAndDelivery) {
    attach(2);
    struct Case {
        const GBPortMessage* message;
        uint32_t status;
    };
    const GBPortMessage action10{10, 7}, action11{11, 1}, action0{0, 1};
    // A null message and action 11 are refused with status 1, while actions 10 and 0 are delivered
    // with status 0. The counter therefore reads 0, 0, 1, 2 after the four cases.
    const Case cases[] = {{nullptr, 1}, {&action11, 1}, {&action10, 0}, {&action0, 0}};
    uint64_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message ? c.message->action : 99);
        recorder.calls.clear();
        EXPECT_EQ(quarn_port_input(ctx.get(), c.message), c.status);
        if (c.status == QUARN_PORT_DELIVERED) ++delivered;
        EXPECT_EQ(input_count(), delivered);
        if (c.status != QUARN_PORT_DELIVERED) {
            EXPECT_TRUE(recorder.calls.empty());
        }
    }
    // The list is cleared before each case, so what remains is the delivery of action 0: the
    // module first, then the extensions in the order they were attached.
    const std::vector<std::string> expected = {
        "input 0,1 to mod with module view",
        "input 0,1 to ext0 with extension view",
        "input 0,1 to ext1 with extension view",
    };
    EXPECT_EQ(recorder.calls, expected);
}

TEST_F(Port, SnapshotCopiesTheModulesBytes) {
    attach(0);
    for (int i = 0; i < QUARN_PORT_SNAPSHOT_SIZE; ++i)
        ctx->port->status_snapshot[i] = uint8_t(i * 3 + 1);
    // The pattern alone would leave 48 * 3 + 1 = 145 at byte 48, so reading 1 there later ties the
    // named offset to that position.
    ctx->port->status_snapshot[QUARN_PORT_SNAPSHOT_CAPTURE] = 1;
    uint8_t snapshot[QUARN_PORT_SNAPSHOT_SIZE] = {};
    EXPECT_EQ(quarn_port_snapshot(snapshot, ctx.get()), snapshot);
    EXPECT_EQ(std::memcmp(snapshot, ctx->port->status_snapshot, sizeof snapshot), 0);
    EXPECT_EQ(snapshot[48], 1);

    // The input count is the little-endian 64-bit value at bytes 8-15.
    std::memset(ctx->port->status_snapshot + 8, 0, 8);
    // Starting from 255, one delivered input must carry into the second byte: 255 + 1 = 256,
    // stored as 00 01.
    ctx->port->status_snapshot[8] = 0xFF;
    const GBPortMessage message{2, 1};
    ASSERT_EQ(quarn_port_input(ctx.get(), &message), QUARN_PORT_DELIVERED);
    quarn_port_snapshot(snapshot, ctx.get());
    const uint8_t count[8] = {0x00, 0x01, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(snapshot + 8, count, 8), 0);
    EXPECT_EQ(snapshot[7], ctx->port->status_snapshot[7]);
    EXPECT_EQ(snapshot[16], ctx->port->status_snapshot[16]);
}

TEST_F(Port, ACallbackThatLowersTheCountEndsDelivery) {
    attach(3);
    recorder.on_input = [&](const std::string& who) {
        // With the count at 1, index 1 is already out of range when ext0 returns. ext1 and ext2
        // are skipped only if the loop reads the count again after each callback.
        if (who == "ext0") ctx->port->extension_count = 1;
    };
    const GBPortMessage message{3, 1};
    ASSERT_EQ(quarn_port_input(ctx.get(), &message), QUARN_PORT_DELIVERED);
    const std::vector<std::string> expected = {"input 3,1 to mod with module view",
                                               "input 3,1 to ext0 with extension view"};
    EXPECT_EQ(recorder.calls, expected);
}

// A count raised past the array by a module never reaches beyond the 16 slots.
TEST_F(Port, CountsAboveSixteenAreClamped) {
    attach(QUARN_PORT_MAX_EXTENSIONS);
    recorder.on_input = [&](const std::string&) { ctx->port->extension_count = 1000; };
    const GBPortMessage message{4, 1};
    ASSERT_EQ(quarn_port_input(ctx.get(), &message), QUARN_PORT_DELIVERED);
    EXPECT_EQ(recorder.calls.size(), 1u + QUARN_PORT_MAX_EXTENSIONS);
    EXPECT_EQ(recorder.calls.back(), "input 4,1 to ext15 with extension view");

    // Three extensions attached and a corrupted count: only the attached ones are deactivated.
    ctx.reset();
    // The context had to go first, because its detach still called into the recorder and the
    // modules. Replacing the recorder also drops the hook that keeps raising the count.
    recorder = Recorder{};
    modules.clear();
    ctx = make_context(make_bank_stamped_image(2, 0x00));
    ASSERT_TRUE(ctx);
    attach(3);
    ctx->port->extension_count = 1000;
    ASSERT_EQ(quarn_port_input(ctx.get(), &message), QUARN_PORT_DELIVERED);
    // One module and three extensions make four calls, so the empty slots up to the limit are
    // passed over.
    EXPECT_EQ(recorder.calls.size(), 4u);
    recorder.calls.clear();
    quarn_port_detach(ctx.get());
    // Four attached records give a deactivate line and a notify line each.
    ASSERT_EQ(recorder.calls.size(), 8u);
    EXPECT_EQ(recorder.calls.front(), "deactivate ext2 with extension view");
    EXPECT_EQ(recorder.calls.back(), "notify 0 mod: module deactivated");
}

} // namespace
