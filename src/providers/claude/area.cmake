tallyfern_area(providers/claude DEPENDS model platform log net storage pricing usage providers
               LIBS tallyfern_deps_net TESTS claude)
