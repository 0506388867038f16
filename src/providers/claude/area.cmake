tallyfern_area(providers/claude LAYER vendors DEPENDS model platform log net storage pricing usage providers
               LIBS tallyfern_deps_net TESTS claude)
