// Claims the single instance at the socket path given as the first argument and reports on
// standard output: "primary" or "handed-over", then, as the running instance, "refused <uid>"
// for every peer of another user and "revealed" for the hand-over, after which it ends.
// "--open" opens the socket to every user (tests of refused peers); "--restart-into PROGRAM"
// answers the hand-over with the restart after an update into PROGRAM instead of ending;
// "--stay" goes on running after a hand-over; "--hold-before-listen FIFO" prints "holding" once
// it has won the claim and reads one byte from FIFO before it listens.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <QCoreApplication>

#include "shell/restart.hpp"
#include "shell/single_instance.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: instance_probe SOCKET [--open] [--restart-into PROGRAM]\n", stderr);
        return 2;
    }
    QCoreApplication application(argc, argv);
    tallyfern::shell::SingleInstance instance;
    tallyfern::shell::SingleInstance::Options options;
    std::filesystem::path restart_program;
    bool stay = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--open") == 0) {
            options.open_to_all_users = true;
        } else if (std::strcmp(argv[i], "--restart-into") == 0 && i + 1 < argc) {
            restart_program = argv[++i];
        } else if (std::strcmp(argv[i], "--stay") == 0) {
            stay = true;
        } else if (std::strcmp(argv[i], "--hold-before-listen") == 0 && i + 1 < argc) {
            const char* fifo = argv[++i];
            options.before_listen = [fifo] {
                std::puts("holding");
                std::fflush(stdout);
                const int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
                char byte = 0;
                if (fd >= 0) {
                    (void)!::read(fd, &byte, 1);
                    ::close(fd);
                }
            };
        }
    }
    const auto claimed = instance.claim(std::filesystem::path(argv[1]), options);
    if (!claimed) {
        std::printf("error %s\n", claimed.error().c_str());
        return 4;
    }
    if (*claimed == tallyfern::shell::SingleInstance::Claim::HandedOver) {
        std::puts("handed-over");
        return 0;
    }
    std::puts("primary");
    std::fflush(stdout);
    QObject::connect(&instance, &tallyfern::shell::SingleInstance::peerRefused, [](unsigned uid) {
        std::printf("refused %u\n", uid);
        std::fflush(stdout);
    });
    QObject::connect(&instance, &tallyfern::shell::SingleInstance::handoverReceived, [&] {
        std::puts("revealed");
        std::fflush(stdout);
        if (stay) {
            return;
        }
        if (restart_program.empty()) {
            QCoreApplication::exit(0);
        } else {
            tallyfern::shell::restart_into(instance, restart_program);
        }
    });
    return QCoreApplication::exec();
}
