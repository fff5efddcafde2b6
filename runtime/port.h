// Port hook: the host side of an external module (and up to 16 extensions of it) attached to a
// context. Nothing in the program attaches one, so every caller takes the no-port path; tests and
// a future module attach through quarn_port_attach.
#pragma once

#include <cstdint>

struct GBContext;

struct GBPortMessage {
    uint32_t action; // 0..10
    uint32_t value;
};

// A module or one of its extensions. Both callbacks may be null.
struct GBPortModule {
    const char* name; // handed to host_notify
    void* user_data;
    void (*deactivate)(void* user_data, void* view);
    void (*input)(void* user_data, void* view, const GBPortMessage* message);
};

using GBPortHostNotify = void (*)(void* host_user_data, uint32_t code, const char* name,
                                  const char* text);

constexpr int QUARN_PORT_MAX_EXTENSIONS = 16;
constexpr uint32_t QUARN_PORT_MAX_ACTION = 10;
constexpr int QUARN_PORT_SNAPSHOT_SIZE = 56;
constexpr int QUARN_PORT_SNAPSHOT_INPUT_COUNT = 8; // 64-bit little-endian
constexpr int QUARN_PORT_SNAPSHOT_CAPTURE = 48;    // 1 while the module captures gameplay input
constexpr int QUARN_PORT_VIEW_SIZE = 64;

// quarn_port_input results.
constexpr uint32_t QUARN_PORT_DELIVERED = 0;
constexpr uint32_t QUARN_PORT_BAD_MESSAGE = 1;
constexpr uint32_t QUARN_PORT_NO_PORT = 6;

// Owned by the context; the module and extension records belong to the module.
struct GBPort {
    const GBPortModule* module;
    void* host_user_data;
    GBPortHostNotify host_notify;
    alignas(8) uint8_t module_view[QUARN_PORT_VIEW_SIZE];
    alignas(8) uint8_t extension_view[QUARN_PORT_VIEW_SIZE];
    uint8_t status_snapshot[QUARN_PORT_SNAPSHOT_SIZE];
    const GBPortModule* extensions[QUARN_PORT_MAX_EXTENSIONS];
    uint64_t extension_count;
};

// Attaches `module` to a context without a port; false when an argument is null, a port is
// already attached or memory runs out.
bool quarn_port_attach(GBContext* ctx, const GBPortModule* module, GBPortHostNotify host_notify,
                       void* host_user_data);
// Adds an extension after those attached before; false without a port or when 16 are attached.
bool quarn_port_attach_extension(GBContext* ctx, const GBPortModule* extension);

// Deactivates the extensions (last first), then the module, and frees the port.
void quarn_port_detach(GBContext* ctx);
uint32_t quarn_port_input(GBContext* ctx, const GBPortMessage* message);
// Copies the 56-byte status snapshot into `out` (zeros without a port); returns `out`.
uint8_t* quarn_port_snapshot(uint8_t* out, const GBContext* ctx);
