// printf is not among the allowed C-library functions.
#include <stdio.h>

void greet(void)
{
    printf("hello\n");
}
