#include "daemon/entry.hpp"

int main(int argc, char** argv) {
    return quorvane::daemon::main(argc, argv);
}
