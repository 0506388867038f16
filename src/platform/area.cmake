tallyfern_area(platform DEPENDS model LIBS tallyfern_deps_storage)
