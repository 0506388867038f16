tallyfern_area(pricing DEPENDS model platform log net LIBS tallyfern_deps_net TESTS pricing)
