tallyfern_area(storage DEPENDS model platform log LIBS tallyfern_deps_storage TESTS storage)
