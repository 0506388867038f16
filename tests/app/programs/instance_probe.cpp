// Claims the single instance at the socket path given as the first argument and reports on
// standard output: "primary" or "handed-over", then, as the running instance, "refused <uid>"
// for every peer of another user and "revealed" for the hand-over, after which it ends.
// "--open" opens the socket to every user (tests of refused peers).

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <QCoreApplication>

#include "shell/single_instance.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: instance_probe SOCKET [--open]\n", stderr);
        return 2;
    }
    QCoreApplication application(argc, argv);
    tallyfern::shell::SingleInstance instance;
    tallyfern::shell::SingleInstance::Options options;
    options.open_to_all_users = argc > 2 && std::strcmp(argv[2], "--open") == 0;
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
    QObject::connect(&instance, &tallyfern::shell::SingleInstance::handoverReceived, [] {
        std::puts("revealed");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    return QCoreApplication::exec();
}
