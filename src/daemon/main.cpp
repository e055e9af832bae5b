#include <cstdio>

int main() {
    std::puts("quorvane-linux-agent 1.0.0");
    return 0;
}
