// The other half of the clean pair: defines what clean_user.cpp calls.
#include <stdint.h>

int16_t clean_helper(int16_t value)
{
    return (int16_t)(value * 2);
}
