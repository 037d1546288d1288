// Temporary stand-ins for the DOS line drivers, which are not in the tree
// yet; line start-up refers to them. Remove once they land.
#include "line/line.h"

int16_t line_open_pc98(int16_t, line_config*) { return -1; }
int16_t line_open_ibm(int16_t, line_config*) { return -1; }
int16_t elapsed_check_pc98(int16_t) { return 1; }
int16_t elapsed_check_ibm(int16_t) { return 1; }
