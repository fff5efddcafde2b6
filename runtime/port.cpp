/*
 * Binds one external module and its extensions to a context through a heap-allocated port record
 * that the context owns. Attaching the module must come first, since extensions are added to an
 * existing port. Input goes to the module and then to the extensions in attach order, while
 * detaching runs in the reverse order and then frees the record. Callbacks may change that record,
 * so the extension count is clamped before it serves as an index.
 */
#include "port.h"

#include <cstdlib>
#include <cstring>

#include "context.h"

namespace {

// The count lives in a record a module can reach; it never indexes past the array.
uint64_t extension_count(const GBPort* port) {
    return port->extension_count < QUARN_PORT_MAX_EXTENSIONS ? port->extension_count
                                                             : QUARN_PORT_MAX_EXTENSIONS;
}

// Adds one to a 64-bit counter stored as little-endian bytes, whatever the host's byte order: FF
// 00 becomes 00 01 in the two lowest bytes.
void count_input(GBPort* port) {
    uint8_t* at = port->status_snapshot + QUARN_PORT_SNAPSHOT_INPUT_COUNT;
    uint64_t count = 0;
    for (int i = 0; i < 8; ++i)
        count |= uint64_t(at[i]) << (8 * i);
    ++count;
    for (int i = 0; i < 8; ++i)
        at[i] = uint8_t(count >> (8 * i));
}

// Slots past the attached extensions are null; a count raised by a module reaches them.
void deactivate(GBPort* port, const GBPortModule* module, void* view, const char* text) {
    if (!module) return;
    if (module->deactivate) module->deactivate(module->user_data, view);
    port->host_notify(port->host_user_data, 0, module->name, text);
}

} // namespace

bool quarn_port_attach(GBContext* ctx, const GBPortModule* module, GBPortHostNotify host_notify,
                       void* host_user_data) {
    if (!ctx || !module || !host_notify || ctx->port) return false;
    // Zeroed memory gives null extension slots, a count of 0 and cleared views.
    auto* port = static_cast<GBPort*>(std::calloc(1, sizeof(GBPort)));
    if (!port) return false;
    // Only the pointer is kept, so the module record must outlive the port.
    port->module = module;
    port->host_notify = host_notify;
    port->host_user_data = host_user_data;
    ctx->port = port;
    return true;
}

bool quarn_port_attach_extension(GBContext* ctx, const GBPortModule* extension) {
    if (!ctx || !ctx->port || !extension) return false;
    GBPort* port = ctx->port;
    const uint64_t count = extension_count(port);
    if (count == QUARN_PORT_MAX_EXTENSIONS) return false;
    port->extensions[count] = extension;
    port->extension_count = count + 1;
    return true;
}

void quarn_port_detach(GBContext* ctx) {
    if (!ctx || !ctx->port) return;
    GBPort* port = ctx->port;
    port->extension_count = extension_count(port);
    while (port->extension_count > 0) {
        --port->extension_count;
        deactivate(port, port->extensions[port->extension_count], port->extension_view,
                   "extension deactivated");
        // The callback may have altered the count, so it is clamped again before the next index.
        port->extension_count = extension_count(port);
    }
    deactivate(port, port->module, port->module_view, "module deactivated");
    // Cleared only after the callbacks, which still see an attached port.
    ctx->port = nullptr;
    std::free(port);
}

uint32_t quarn_port_input(GBContext* ctx, const GBPortMessage* message) {
    if (!ctx || !ctx->port) return QUARN_PORT_NO_PORT;
    if (!message || message->action > QUARN_PORT_MAX_ACTION) return QUARN_PORT_BAD_MESSAGE;
    GBPort* port = ctx->port;
    // Rejected messages are not counted, and the count rises before any callback runs.
    count_input(port);
    const GBPortModule* module = port->module;
    if (module->input) module->input(module->user_data, port->module_view, message);
    // The count is read again on each pass, so an extension attached by a callback also gets this
    // message.
    for (uint64_t i = 0; i < extension_count(port); ++i) {
        const GBPortModule* extension = port->extensions[i];
        if (extension && extension->input)
            extension->input(extension->user_data, port->extension_view, message);
    }
    return QUARN_PORT_DELIVERED;
}

uint8_t* quarn_port_snapshot(uint8_t* out, const GBContext* ctx) {
    if (!out) return nullptr;
    if (ctx && ctx->port)
        std::memcpy(out, ctx->port->status_snapshot, QUARN_PORT_SNAPSHOT_SIZE);
    else
        std::memset(out, 0, QUARN_PORT_SNAPSHOT_SIZE);
    return out;
}
