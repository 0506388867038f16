#pragma once

// Minisign key pairs and signature files made at test time by the `minisign` program.

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.hpp"
#include "support/temp_home.hpp"

#ifndef TALLYFERN_MINISIGN_PROGRAM
#define TALLYFERN_MINISIGN_PROGRAM ""
#endif

namespace tallyfern::updates {

inline std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

inline std::string base64(std::string_view text) {
    return base64(std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs minisign with `arguments`; a failed run fails the test.
inline void run_minisign(const std::vector<std::string>& arguments) {
    const std::string program = TALLYFERN_MINISIGN_PROGRAM;
    ASSERT_FALSE(program.empty()) << "minisign is not installed (scripts/setup installs it)";
    platform::PosixProcessRunner runner;
    auto child = runner.spawn(platform::ChildProgram{program, arguments, {}});
    ASSERT_TRUE(child) << child.error().message;
    auto out = (*child)->take_stdout();
    auto err = (*child)->take_stderr();
    const auto out_text = out->read_to_end();
    const auto err_text = err->read_to_end();
    const auto code = (*child)->wait();
    ASSERT_TRUE(code) << code.error().message;
    ASSERT_EQ(*code, 0) << (out_text ? *out_text : "") << (err_text ? *err_text : "");
}

struct SignOptions {
    // false signs in minisign's legacy form (`Ed`, over the package itself).
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1700000000\tfile:pkg.tar.gz\tversion:0.6.3";
    // Flips one bit of the global signature over signature and trusted comment.
    bool break_global = false;
    std::string extra_line;
};

// A key pair made by `minisign -G` in a folder of its own, without a password.
class TestKey {
  public:
    TestKey() {
        run_minisign({"-G", "-W", "-f", "-p", (dir_.path() / "key.pub").string(), "-s",
                      (dir_.path() / "key.sec").string()});
    }

    // base64 of the public key file as minisign wrote it.
    std::string public_key_file() const { return base64(read_text_file(dir_.path() / "key.pub")); }

    // base64 of a signature file over `package` made by `minisign -S`.
    std::string sign(const std::vector<std::uint8_t>& package,
                     const SignOptions& options = {}) const {
        const auto file = dir_.path() / ("pkg" + std::to_string(++signed_));
        const auto signature = dir_.path() / ("pkg" + std::to_string(signed_) + ".minisig");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(package.data()),
                   static_cast<std::streamsize>(package.size()));
        std::vector<std::string> arguments = {"-S",
                                              "-s",
                                              (dir_.path() / "key.sec").string(),
                                              "-m",
                                              file.string(),
                                              "-x",
                                              signature.string(),
                                              "-t",
                                              options.trusted_comment};
        if (!options.prehashed) {
            arguments.push_back("-l");
        }
        run_minisign(arguments);
        std::string text = read_text_file(signature);
        if (options.break_global) {
            text = with_broken_global(text);
        }
        return base64(text + options.extra_line);
    }

  private:
    // The signature file with one bit of its last line's signature flipped, still base64.
    static std::string with_broken_global(const std::string& text) {
        const auto end = text.find_last_not_of('\n');
        const auto start = text.rfind('\n', end) + 1;
        const std::string line = text.substr(start, end + 1 - start);
        std::vector<std::uint8_t> bytes(line.size());
        std::size_t length = 0;
        if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr,
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
            length == 0) {
            ADD_FAILURE() << "the global signature line is not base64";
            return text;
        }
        bytes.resize(length);
        bytes[0] ^= 1;
        return text.substr(0, start) + base64(bytes) + "\n";
    }

    testing::TempDir dir_;
    mutable int signed_ = 0;
};

inline std::string sign_file(const TestKey& key, const std::vector<std::uint8_t>& package,
                             const SignOptions& options = {}) {
    return key.sign(package, options);
}

}  // namespace tallyfern::updates
