tallyfern_area(async LAYER base LIBS tallyfern_deps_async)
