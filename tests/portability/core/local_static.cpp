// A function-local static with a run-time initial value needs a guard.
int read_seed(void);

int first_seed(void)
{
    static int seed = read_seed();
    return seed;
}
