tallyfern_area(async DEPENDS log LIBS tallyfern_deps_async)
