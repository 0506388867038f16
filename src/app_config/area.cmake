tallyfern_area(app_config LIBS PkgConfig::BROTLI TESTS webhost)
