tallyfern_area(net DEPENDS model platform LIBS tallyfern_deps_net TESTS net)
