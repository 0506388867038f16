tallyfern_area(providers/devin LAYER vendors DEPENDS model platform log net storage providers
               LIBS tallyfern_deps_net TESTS devin)
