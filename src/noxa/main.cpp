#include <cstdio>

int main() {
    std::puts("noxa " NOCTURO_VERSION);
    return 0;
}
