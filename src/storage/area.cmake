tallyfern_area(storage DEPENDS model platform LIBS tallyfern_deps_storage TESTS storage)
