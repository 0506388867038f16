#include "shell/run.hpp"

int main(int argc, char** argv) {
    return tallyfern::shell::start_app(argc, argv);
}
