tallyfern_area(pricing DEPENDS model platform log LIBS tallyfern_deps_net TESTS pricing)
