tallyfern_area(async LAYER system DEPENDS log LIBS tallyfern_deps_async TESTS async)
