tallyfern_area(storage LAYER system DEPENDS model platform LIBS tallyfern_deps_storage TESTS storage)
