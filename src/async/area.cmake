tallyfern_area(async LIBS tallyfern_deps_async)
