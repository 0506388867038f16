tallyfern_area(app_config LAYER base LIBS PkgConfig::BROTLI TESTS app_config)
