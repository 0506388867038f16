// The desktop program with one test provider in place of the real ones, so that it starts in a
// test home without any provider's credentials or services.

#include <memory>

#include "app_test_provider.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
    tallyfern::shell::RunOptions options;
    options.constructors = {
        {"codex",
         [](const tallyfern::app::ProviderDeps&)
             -> std::expected<tallyfern::app::ProviderList, std::string> {
             return tallyfern::app::ProviderList{
                 std::make_shared<tallyfern::testing::AppTestProvider>("codex")};
         }}};
    return tallyfern::shell::start_app(argc, argv, std::move(options));
}
