tallyfern_area(net LIBS tallyfern_deps_net TESTS net)
