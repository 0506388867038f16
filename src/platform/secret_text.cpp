#include "platform/secret_text.hpp"

#include <openssl/crypto.h>

namespace tallyfern::platform {

void wipe_text(std::string& text) {
    OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

}  // namespace tallyfern::platform
