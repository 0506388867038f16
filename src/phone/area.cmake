tallyfern_area(phone DEPENDS model platform log net async storage pricing providers service commands
               LIBS tallyfern_deps_net TESTS phone)
