tallyfern_area(platform LAYER system DEPENDS model LIBS tallyfern_deps_storage TESTS platform)
