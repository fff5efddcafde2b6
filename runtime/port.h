// Port hook.
#pragma once

struct GBContext;

void quarn_port_detach(GBContext* ctx);
