// A global object whose constructor runs before main.
int read_seed(void);

struct counter {
    int value;
    counter() : value(read_seed()) {}
};

counter start_counter;
