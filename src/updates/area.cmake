tallyfern_area(updates DEPENDS model net LIBS tallyfern_deps_net TESTS updates)
