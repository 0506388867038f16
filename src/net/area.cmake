tallyfern_area(net DEPENDS model LIBS tallyfern_deps_net TESTS net)
