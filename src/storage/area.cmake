tallyfern_area(storage LAYER system DEPENDS model platform log LIBS tallyfern_deps_storage TESTS storage)
