tallyfern_area(net LAYER system DEPENDS model platform LIBS tallyfern_deps_net TESTS net)
