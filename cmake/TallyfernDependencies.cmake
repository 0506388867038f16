# Third-party libraries, grouped by what the areas need. All come from Debian packages
# installed by scripts/setup.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(date REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)

# Base: JSON, formatting, regular expressions, dates. In the fuzz build (libc++) fmt is used
# header-only, since Debian's compiled fmt is built against libstdc++.
add_library(tallyfern_deps_base INTERFACE)
target_compile_definitions(tallyfern_deps_base INTERFACE PCRE2_CODE_UNIT_WIDTH=8)
if(TALLYFERN_FUZZ)
    target_link_libraries(tallyfern_deps_base INTERFACE nlohmann_json::nlohmann_json
                                                        fmt::fmt-header-only PkgConfig::PCRE2 Threads::Threads)
    return()
endif()
target_link_libraries(tallyfern_deps_base INTERFACE nlohmann_json::nlohmann_json fmt::fmt
                                                    date::date-tz PkgConfig::PCRE2 Threads::Threads)

find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# The tray icon: the mark's XML and its raster.
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)

add_library(tallyfern_deps_storage INTERFACE)
target_link_libraries(tallyfern_deps_storage INTERFACE PkgConfig::SQLITE3 PkgConfig::LIBSECRET
                                                       OpenSSL::Crypto PkgConfig::ICU)

add_library(tallyfern_deps_net INTERFACE)
target_link_libraries(tallyfern_deps_net INTERFACE CURL::libcurl OpenSSL::SSL OpenSSL::Crypto
                                                   PkgConfig::SODIUM PkgConfig::BROTLI)

add_library(tallyfern_deps_archive INTERFACE)
target_link_libraries(tallyfern_deps_archive INTERFACE PkgConfig::LIBARCHIVE)

# Standalone Asio is header-only.
add_library(tallyfern_deps_async INTERFACE)
target_compile_definitions(tallyfern_deps_async INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# Asio chooses aligned_alloc or operator new for the frames it recycles between threads by a
# libstdc++ macro that exists only once a standard header came first, so files that include
# Asio first would free with the other function; one fixed choice for every file.
target_compile_definitions(tallyfern_deps_async INTERFACE ASIO_DISABLE_STD_ALIGNED_ALLOC)
# g++ 12 misreads the frame allocation of Asio's awaitables as a mismatched new/delete.
target_compile_options(tallyfern_deps_async INTERFACE
                       $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
if(TALLYFERN_SANITIZE MATCHES "thread")
    # ThreadSanitizer does not model fences; Asio's handler fences add nothing to its locks.
    target_compile_definitions(tallyfern_deps_async INTERFACE ASIO_DISABLE_FENCED_BLOCK)
endif()

find_package(GTest)
find_package(benchmark)
