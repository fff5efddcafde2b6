// Battery RAM and cartridge-clock records.
#pragma once

struct GBContext;

void gb_context_try_load_battery_ram(GBContext* ctx);
void gb_context_try_load_rtc(GBContext* ctx);
bool gb_context_save_ram(GBContext* ctx);
