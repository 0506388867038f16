tallyfern_area(pricing LAYER data DEPENDS model platform log net LIBS tallyfern_deps_net TESTS pricing)
