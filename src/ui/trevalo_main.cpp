// trevalo: the monitor program.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::puts("trevalo: the engine is not built yet.");
    return 0;
}
