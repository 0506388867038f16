tallyfern_area(app_config)
target_compile_definitions(tallyfern_app_config PRIVATE TALLYFERN_VERSION="${PROJECT_VERSION}")
