tallyfern_area(providers/claude DEPENDS model platform log net providers LIBS tallyfern_deps_net
               TESTS claude)
