#include "pricing/builtin_documents.hpp"

namespace tallyfern::pricing {

BuiltinDocuments builtin_documents() {
    return BuiltinDocuments{std::string(builtin_supplement_document()),
                            std::string(builtin_litellm_document()),
                            std::string(builtin_models_dev_document())};
}

}  // namespace tallyfern::pricing
