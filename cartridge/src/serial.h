// Text out of the link port, for the self-test's report.
#pragma once
#include <stdint.h>

void serial_putc(char c);
void serial_puts(const char* s);
void serial_put_hex8(uint8_t value);
