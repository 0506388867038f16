#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace tallyfern::testing {

// A certificate authority made at run time for loopback HTTPS servers, with one server
// certificate for localhost, 127.0.0.1 and ::1. Its certificate is written to a PEM file that a
// client trusts in place of the system store.
class TestCa {
  public:
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // One authority for the whole test program.
    static const TestCa& shared();

    const std::filesystem::path& ca_file() const { return ca_file_; }
    X509* server_certificate() const { return server_cert_; }
    EVP_PKEY* server_key() const { return server_key_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path ca_file_;
    EVP_PKEY* ca_key_ = nullptr;
    X509* ca_cert_ = nullptr;
    EVP_PKEY* server_key_ = nullptr;
    X509* server_cert_ = nullptr;
};

}  // namespace tallyfern::testing
