// TEMPORARY: weak stand-ins for entry points other modules have not landed
// yet, so that the host line tests link. Never called by these tests.
// Remove once the real definitions exist.
#include "frame/run_config.h"
#include "line/line.h"
#include "protocol_a/protocol_a.h"

__attribute__((weak)) int16_t line_open_pc98(int16_t, line_config*) { return -1; }
__attribute__((weak)) int16_t line_open_ibm(int16_t, line_config*) { return -1; }
__attribute__((weak)) int16_t elapsed_check_pc98(int16_t) { return 0; }
__attribute__((weak)) int16_t elapsed_check_ibm(int16_t) { return 0; }
__attribute__((weak)) void protocol_a_send(void) {}
__attribute__((weak)) void protocol_a_receive(void) {}
